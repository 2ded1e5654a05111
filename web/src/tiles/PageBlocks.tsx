// Blocks whose content is a native view: a web page over its block, and a
// plug-in panel, whose owner is not in this build.
import { useMemo } from "react";
import type { BlockNode } from "../../model/types";
import type { HostRect } from "../../model/hosts";
import { usePage, useT } from "../shell/context";
import { NativeHost, type HostInput } from "./NativeHost";

// The address each block's page was last opened on by this page, so that a
// block drawn again keeps its page while a new address loads anew.
const openedOn = new Map<number, string>();

const rectArg = (r: HostRect) => ({ x: r.x, y: r.y, width: r.width, height: r.height });

/** A `web:<address>` block: the page stands in a child web view over the host. */
export function WebBlock({ block }: { block: BlockNode }) {
  const page = usePage();
  const { t } = useT();
  const address = (block.view ?? "").slice("web:".length);
  const input = useMemo<HostInput>(
    () => ({
      id: block.id,
      kind: "web",
      floating: false,
      // A page the core still holds for this block (the page was redrawn) is
      // placed as it is rather than loaded again.
      open: async (rect) => {
        if (openedOn.get(block.id) === address && typeof (await page.call("web_alive", { block: block.id })) === "string") return;
        await page.call("web_open", { block: block.id, url: address, rect: rectArg(rect), home: null });
        openedOn.set(block.id, address);
      },
      place: (rect, shown) => page.call("web_place", { block: block.id, rect: rectArg(rect), shown }),
      close: () => {
        openedOn.delete(block.id);
        return page.call("web_close", { block: block.id });
      },
    }),
    [page, block.id, address],
  );
  if (address.trim() === "") {
    return <div className="web-block web-empty">{t("This page has no address yet: the address bar and the page's history are not built yet.")}</div>;
  }
  return <NativeHost key={address} input={input} className="web-block" />;
}

/** A `plugin:<id>` block: plug-in panels are not in this build, and the block says so. */
export function PluginBlock({ block }: { block: BlockNode }) {
  const { t } = useT();
  const id = (block.view ?? "").slice("plugin:".length);
  return (
    <div className="plugin-block not-built">
      {t("Plug-ins are not built yet, so the panel of the plug-in {0} cannot open here.", id)}
    </div>
  );
}
