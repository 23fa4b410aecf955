#include "platform/linux/command_bridge.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "app/thread_facility.h"
#include "embedded/bridge_js.h"
#include "platform/linux/bridge_message.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/page_scheme.h"

namespace mb::platform {
namespace {

// One call waiting for its answer: the reply and the script context it came from. Created, answered
// and destroyed on the event loop only, since the reply belongs to WebKit.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context,
               std::shared_ptr<std::atomic<std::uint64_t>> page)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        page_(std::move(page)),
        asked_on_(page_->load()) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }

  void answer(const CommandAnswer& answer) {
    if (answered_) return;
    answered_ = true;
    if (page_->load() != asked_on_) return;  // the page that asked has gone
    if (const auto* error = std::get_if<CommandError>(&answer)) {
      reject(error->message);
      return;
    }
    const auto& json = std::get<CommandResult>(answer).json;
    // JSON has no raw NUL; the reader below would stop at one and take what came before for the whole.
    if (json.find('\0') != std::string::npos) {
      reject(kAnswerNotJsonText);
      return;
    }
    const auto value = GObjectPtr<JSCValue>(jsc_value_new_from_json(context_.get(), json.c_str()));
    if (!value || jsc_context_get_exception(context_.get())) {
      jsc_context_clear_exception(context_.get());
      reject(kAnswerNotJsonText);
      return;
    }
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  // WebKit takes an error message as a C string: the text travels JSON-encoded, so that a NUL in it
  // does not end it.
  void reject(std::string_view error) {
    webkit_script_message_reply_return_error_message(reply_, error_reply_text(error).c_str());
  }

  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
  std::shared_ptr<std::atomic<std::uint64_t>> page_;
  std::uint64_t asked_on_;
  bool answered_ = false;
};

// The responder of one call. Whichever thread drops the last copy, the reply is released on the event
// loop.
Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* context,
                        std::shared_ptr<std::atomic<std::uint64_t>> page) {
  std::shared_ptr<PendingReply> pending(
      new PendingReply(reply, context, std::move(page)),
      [](PendingReply* done) { post_to_main_loop([done] { delete done; }); });
  return [pending = std::move(pending)](CommandAnswer answer) {
    post_to_main_loop([pending, answer = std::move(answer)] { pending->answer(answer); });
  };
}

}  // namespace

CommandBridge::CommandBridge(WebKitUserContentManager* manager, WebKitWebView* view, MessageHandler handler)
    : manager_(manager),
      view_(view),
      handler_(std::move(handler)),
      page_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  const std::string source(kBridgeScript);
  const auto script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);

  const std::string name(kBridgeHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, name.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect(manager_, signal.c_str(), G_CALLBACK(on_message), this);
}

CommandBridge::~CommandBridge() {
  g_signal_handlers_disconnect_by_data(manager_, this);
  const std::string name(kBridgeHandlerName);
  webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str());
}

void CommandBridge::page_replaced() {
  page_->fetch_add(1);
}

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer data) {
  auto& self = *static_cast<CommandBridge*>(data);
  Responder respond;
  try {
    respond = responder_for(reply, jsc_value_get_context(value), self.page_);
    const auto text = bridge_message_text(value);
    if (const auto* refusal = std::get_if<std::string>(&text)) {
      respond(CommandError{*refusal});
      return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(self.view_);
    const bool own_page = uri && page_path_of(uri).has_value();
    self.handler_(bytes_text(std::get<GBytesPtr>(text).get()), own_page, respond);
  } catch (...) {
    // The call is still answered (an answer already given stands); without a responder, WebKit answers
    // it with undefined when it drops the reply.
    if (respond) respond(CommandError{exception_text(std::current_exception())});
  }
  return TRUE;  // the reply is ours to answer
}

}  // namespace mb::platform
