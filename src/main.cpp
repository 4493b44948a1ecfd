// Program entry: no argument is read; an escaping error goes to the
// platform's display of errors; the exit code is 0.

#include "platform/app/Application.h"
#include "platform/app/Exceptions.h"
#include "platform/app/Thread.h"
#include "shell/frmCommBBS.h"

int main(int argc, char** argv) {
  using namespace platform;
  try {
    Application::Initialize(argc, argv);
    frmCommBBS = new TfrmCommBBS(nullptr);
    // The window stays hidden when the loop starts; a second copy has asked
    // the loop to end already.
    Application::Run();
  } catch (const Exception& e) {
    Application::HandleException(e);
  } catch (...) {
    // A failed set-up has shown its own message already.
  }
  delete frmCommBBS;
  TThread::ShutdownAll();
  return 0;
}
