// The call bridge that only the program's own pages get: the script put into
// their main frame, and the one answer each call gets.
#include <algorithm>
#include <atomic>

#include "config/log.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace sorvin::gtkshell {

// Fills the bridge script's placeholders with script string literals made by js_string from the
// given values and from bridge_handler, and gives back the finished script text.
std::string internals_script(const std::string& key, const std::string& label, const std::string& window,
                             const std::string& origin) {
    const std::pair<std::string_view, std::string> names[] = {
        {"__SORVIN_ORIGIN__", js_string(origin)}, {"__SORVIN_HANDLER__", js_string(bridge_handler)},
        {"__SORVIN_KEY__", js_string(key)},       {"__SORVIN_LABEL__", js_string(label)},
        {"__SORVIN_WINDOW__", js_string(window)},
    };
    // One pass over the script, so a value is never read for names itself.
    const std::string_view script = bridge_script_text;
    std::string out;
    // The extra 256 bytes are only a first guess for how much the values grow the text; appending
    // past it just reallocates.
    out.reserve(script.size() + 256);
    std::size_t from = 0;
    // Each turn copies the text up to the next "__SORVIN_" and then either substitutes a known
    // name or copies one character, so `from` always moves forward and the loop ends.
    for (auto at = script.find("__SORVIN_"); at != std::string_view::npos; at = script.find("__SORVIN_", from)) {
        out.append(script.substr(from, at - from));
        const auto* named = std::ranges::find_if(names, [&](const auto& n) { return script.substr(at).starts_with(n.first); });
        // A "__SORVIN_" that starts no known name is kept as it is: one character goes out and the
        // search goes on one place later, so the rest of that text is copied unchanged.
        if (named == std::end(names)) {
            out += script[at];
            from = at + 1;
        } else {
            out += named->second;
            from = at + named->first.size();
        }
    }
    // The text after the last placeholder, or the whole script when it has none, is copied here.
    out.append(script.substr(from));
    return out;
}

namespace {

// ---- answering a page's call exactly once ----

void reply_now(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, const std::string& text) {
    if (ok) {
        JSCValue* v = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
}

// Shared by every copy of the answer function. `done` lets only the first answer through, and the
// reply and context it holds are references owned by this state.
struct ReplyState {
    GtkShell* shell;
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::atomic<bool> done{false};

    // The closure copies the raw pointers and the text, so a posted answer does not need this
    // state to still exist when it runs.
    void send(bool ok, std::string text) {
        auto fn = [r = reply, j = js, ok, text = std::move(text)] { reply_now(r, j, ok, text); };
        if (shell->on_main_thread()) fn();
        else shell->post(std::move(fn));
    }
    ~ReplyState() {
        // A call dropped without an answer still gets one.
        if (!done.exchange(true)) send(false, "the command ended without an answer");
    }
};

// Takes its own references on the reply and the JS context, so the answer can be sent after
// on_message has returned, on any thread.
std::function<void(Result<Json>)> answer_for(GtkShell* shell, WebKitScriptMessageReply* reply, JSCContext* js) {
    auto state = std::make_shared<ReplyState>();
    state->shell = shell;
    state->reply = webkit_script_message_reply_ref(reply);
    state->js = JSC_CONTEXT(g_object_ref(js));
    return [state](Result<Json> result) {
        // exchange makes the first result win: later calls and the destructor find done already
        // set and send nothing.
        if (state->done.exchange(true)) return;
        if (result) state->send(true, json_compact(*result));
        else state->send(false, result.error());
    };
}

}  // namespace

// Returning TRUE on every path tells WebKit the reply is dealt with here. The checks run in order:
// bridged view, page address, form of the call, then the invoke key, and each refusal answers
// through the same once-only answer.
gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    View* view = shell->view_of_content(content);
    JSCContext* js = jsc_value_get_context(value);
    auto answer = answer_for(shell, reply, js);
    if (!view || !view->bridged) {
        answer(fail("this page has no call bridge"));
        return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(view->web);
    // A bridged view that has gone to an address outside its origin prefix, or has no address,
    // gets no calls.
    if (!uri || !std::string_view(uri).starts_with(view->origin_prefix)) {
        answer(fail("this page has no call bridge"));
        return TRUE;
    }
    std::string key, command;
    Json args = Json::object();
    bool bytes = false;
    // The string form is "key\ncommand\nJSON"; for example "k\nsave\n{\"a\":1}" gives key "k",
    // command "save" and args {"a":1}.
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        std::string_view text(raw);
        auto first = text.find('\n');
        // Fewer than two newlines means the call has no arguments part, and it is refused.
        auto second = first == std::string_view::npos ? first : text.find('\n', first + 1);
        if (second == std::string_view::npos) {
            g_free(raw);
            answer(fail("the call is not in the bridge's form"));
            return TRUE;
        }
        key = std::string(text.substr(0, first));
        command = std::string(text.substr(first + 1, second - first - 1));
        // Everything after the second newline is the JSON, so newlines inside the arguments are
        // allowed.
        auto parsed = json_parse(text.substr(second + 1));
        g_free(raw);
        if (!parsed) {
            answer(fail("the call's arguments are not JSON: " + parsed.error()));
            return TRUE;
        }
        args = std::move(*parsed);
    } else if (jsc_value_is_object(value)) {
        // Gives an empty string for a missing or non-text property, which then fails the key check
        // below unless the invoke key itself is empty.
        auto prop = [&](const char* name) -> std::string {
            JSCValue* p = jsc_value_object_get_property(value, name);
            std::string out;
            if (jsc_value_is_string(p)) {
                char* s = jsc_value_to_string(p);
                out = s;
                g_free(s);
            }
            g_object_unref(p);
            return out;
        };
        key = prop("key");
        command = prop("cmd");
        JSCValue* b = jsc_value_object_get_property(value, "bytes");
        char* json = jsc_value_to_json(b, 0);
        g_object_unref(b);
        auto parsed = json ? json_parse(json) : Result<Json>(fail("no bytes"));
        g_free(json);
        if (!parsed || !parsed->is_array()) {
            answer(fail("the call is not in the bridge's form"));
            return TRUE;
        }
        std::string raw;
        raw.reserve(parsed->size());
        // Each element keeps only its low eight bits, so 256 becomes 0 and -1 becomes 255.
        for (const auto& n : *parsed) raw += static_cast<char>(n.get<int>() & 0xff);
        args = Json::binary(std::vector<std::uint8_t>(raw.begin(), raw.end()));
        bytes = true;
    } else {
        answer(fail("the call is not in the bridge's form"));
        return TRUE;
    }
    // The key is compared only after the call has been parsed, so a call in the wrong form is
    // refused for its form before its key is looked at.
    if (key != shell->invoke_key_) {
        write_log_line("[window] " + view->label + ": a call without the page's invoke key was refused");
        answer(fail("the call did not carry the page's invoke key"));
        return TRUE;
    }
    // The answer is handed on; whatever page_call does with it, ReplyState's destructor still
    // answers a call that is dropped.
    shell->page_call(*view, std::move(command), std::move(args), bytes, std::move(answer));
    return TRUE;
}

}  // namespace sorvin::gtkshell
