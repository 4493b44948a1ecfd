#pragma once
#include <functional>

namespace platform {

// Common base of the objects that event handlers receive as their Sender.
class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

}  // namespace platform
