// The agent definitions, voice input, updates and what the core reports about the blocks.

import type { Agents } from "../types";
import { type StoreContext, withEntry } from "./shared";

export interface AgentsFields {
  agents: Agents;
  shell: string;
  unsaved: Record<number, boolean>;
  sshHosts: unknown[];
  agentModel: unknown;
  agentBusy: boolean;
  dictateInto: number | null;
  listening: boolean;
  hearing: string;
  voiceDevice: string;
  voiceBuffers: number;
  voiceProblem: string;
  voiceProblemCode: string;
  voiceLocale: string;
  updatesHidden: boolean;
  updatesAsked: number;
  integration: unknown;
}

export interface AgentsActions {
  setAgents(map: Agents): void;
  setAgentModel(value: unknown): void;
  setAgentBusy(on: boolean): void;
  setDictateInto(id: number | null): void;
  setListening(on: boolean, device?: string): void;
  setHearing(text: string): void;
  setVoiceProblem(text: string, code?: string): void;
  setVoiceLocale(locale: string): void;
  hideUpdates(): void;
  askUpdates(): void;
  noteIntegration(value: unknown): void;
  setSshHosts(list: unknown[]): void;
  setUnsaved(id: number, on: boolean): void;
}

export function agentsFields(): AgentsFields {
  return {
    agents: {},
    shell: "",
    unsaved: {},
    sshHosts: [],
    agentModel: null,
    agentBusy: false,
    dictateInto: null,
    listening: false,
    hearing: "",
    voiceDevice: "",
    voiceBuffers: 0,
    voiceProblem: "",
    voiceProblemCode: "",
    voiceLocale: "",
    updatesHidden: false,
    updatesAsked: 0,
    integration: null,
  };
}

export function agentsSlice(ctx: StoreContext): AgentsActions {
  const { get, commit, beside } = ctx;
  return {
    setAgents(map) {
      commit({ agents: map });
    },

    setAgentModel(value) {
      commit({ agentModel: value });
    },

    setAgentBusy(on) {
      commit({ agentBusy: on });
    },

    setDictateInto(id) {
      commit({ dictateInto: id });
    },

    setListening(on, device = "") {
      if (on) commit({ listening: true, voiceProblem: "", voiceProblemCode: "", voiceDevice: device, voiceBuffers: 0 });
      else commit({ listening: false, voiceDevice: device, voiceBuffers: 0, dictateInto: null });
    },

    setHearing(text) {
      commit({ hearing: text });
    },

    setVoiceProblem(text, code = "") {
      commit({ voiceProblem: text, voiceProblemCode: code });
    },

    setVoiceLocale(locale) {
      commit({ voiceLocale: locale });
    },

    hideUpdates() {
      commit({ updatesHidden: true });
    },

    askUpdates() {
      commit({ updatesAsked: beside.now() });
    },

    noteIntegration(value) {
      commit({ integration: value });
    },

    setSshHosts(list) {
      commit({ sshHosts: list });
    },

    setUnsaved(id, on) {
      const s = get();
      if (!!s.unsaved[id] === on) return;
      commit({ unsaved: withEntry(s.unsaved, id, on ? true : null) });
    },
  };
}
