// Placeholder until the named-object layer lands: queues work in-process only.
#include "shell/mail.h"

THandledObject::~THandledObject() = default;
bool THandledObject::Wait(int) { return true; }
bool THandledObject::Release() { return true; }
TMutex::TMutex(const std::string&) {}
TMutex::~TMutex() = default;
TSharedMem::TSharedMem(const std::string&, int) {}
TSharedMem::~TSharedMem() = default;
void ShowAndThrow(const std::string& text) { throw text; }
TOnlyMe::TOnlyMe(const std::string&) : IsFirst(true) {}
TOnlyMe::~TOnlyMe() = default;

TMailbox::TMailbox(const std::string&, int maxCount, platform::TStringList* queue, const std::string& mode)
    : IsReader(mode.find("Read") != std::string::npos), Queue(queue), MaxCount(maxCount < 10 ? 10 : maxCount) {
  FreeOnTerminate = true;
  Start();
}
TMailbox::~TMailbox() = default;
void TMailbox::Post(const std::string& text) {
  if (Queue->Count() < MaxCount) Queue->Add(text);
}
bool TMailbox::Get(int index, std::string& text) {
  if (index >= 0 && index < Queue->Count()) {
    text = (*Queue)[index];
    return true;
  }
  text.clear();
  return false;
}
void TMailbox::Delete(int index) { Queue->Delete(index); }
void TMailbox::Clear() { Queue->Clear(); }
void TMailbox::Poll() {}
void TMailbox::Close() {}
void TMailbox::Execute() {
  while (!Terminated()) SleepFor(500);
}
