/*
 * Turns the exception being handled into text by rethrowing it and matching its type.
 */
#include "update/failure_text.h"

#include <exception>
#include <new>

namespace mb {

std::string handled_exception_text() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return std::string(kOutOfMemoryText);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(kUnknownFailureText);
  }
}

}  // namespace mb
