#pragma once
// The transport of the command bridge: the bridge script injected at document start, and one
// script-message handler with reply ("meterbloom") whose every message is handed on with a responder,
// unless bridge_message_text refuses it (not a string, too long, not well-formed), which answers it.
// The responder may be called from any thread; the answer reaches the page from the event loop. An
// answer whose page has gone meanwhile (a reload, a crashed web process) is dropped.
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "app/command_reply.h"

namespace mb::platform {

inline constexpr std::string_view kBridgeHandlerName = "meterbloom";
// The rejection of a call whose answer is not JSON.
inline constexpr std::string_view kAnswerNotJsonText = "the command's answer is not valid JSON";

class CommandBridge {
 public:
  // One message of the page: its whole text (UTF-8), whether it came from the application's own page, and the
  // responder that answers it exactly once. Called on the event loop.
  using MessageHandler = std::function<void(std::string_view message, bool own_page, Responder respond)>;

  // Installs the script and the handler in the view's content manager; the view is used to tell
  // whether a message comes from the page's own origin. Both must outlive the bridge.
  CommandBridge(WebKitUserContentManager* manager, WebKitWebView* view, MessageHandler handler);
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;
  ~CommandBridge();

  // The view shows a new page (a load started, the web process ended): answers still pending for the
  // old one are dropped. Event-loop thread.
  void page_replaced();

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  WebKitUserContentManager* manager_;
  WebKitWebView* view_;
  MessageHandler handler_;
  // Counts the pages the view has shown; an answer goes only to the page that asked.
  std::shared_ptr<std::atomic<std::uint64_t>> page_;
};

}  // namespace mb::platform
