#pragma once
// The exception classes that the system's code throws and catches.

#include <stdexcept>
#include <string>

namespace platform {

// Base of every exception of the platform's classes; Message is what the
// display of unhandled errors shows.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// The silent abort: carries no message of its own and is never shown.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// A text that is not a valid number, date or time.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A file operation that failed.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace platform
