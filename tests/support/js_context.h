#pragma once
// A JavaScriptCore context without a web view, for tests of the bridge's script and messages.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string_view>

#include "platform/linux/glib_handles.h"

namespace mb::test {

class JsContext {
 public:
  // Evaluates the code and answers its completion value; a thrown exception fails the test and answers
  // null.
  GObjectPtr<JSCValue> evaluate(std::string_view code) {
    auto value = GObjectPtr<JSCValue>(
        jsc_context_evaluate(context_.get(), code.data(), static_cast<gssize>(code.size())));
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
      ADD_FAILURE() << "script threw: " << jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_.get());
      return {};
    }
    return value;
  }

 private:
  // One virtual machine for the whole program, never released: JavaScriptCore's VM teardown runs a
  // libstdc++ template instantiated in this (sanitized) program on objects of the uninstrumented library,
  // which UndefinedBehaviorSanitizer's vptr check misreads.
  static JSCVirtualMachine* machine() {
    static JSCVirtualMachine* const vm = jsc_virtual_machine_new();
    return vm;
  }

  GObjectPtr<JSCContext> context_{jsc_context_new_with_virtual_machine(machine())};
};

}  // namespace mb::test
