#include "platform/app/Application.h"

#include <QApplication>
#include <QIcon>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/app/Exceptions.h"
#include "platform/ui/MessageBox.h"

namespace platform {

void InitializeThreadInvoker();  // Thread.cpp

namespace {
QApplication* g_app = nullptr;
std::atomic<bool> g_terminated{false};

// The X display was tried first with the offscreen platform behind it.
bool g_displayFallback = false;

int g_deferralDepth = 0;
std::vector<std::function<void()>> g_whenIdle;

// Qt's notices about a desktop without a notification area or a runtime
// directory are not the user's concern.
void QuietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (message.contains("systemTrayWindowChanged") || message.startsWith("QStandardPaths: XDG_RUNTIME_DIR")) return;
  // A display that cannot be opened is reported in one line of our own.
  if (g_displayFallback && message.startsWith("could not connect to display")) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

void Application::Initialize(int& argc, char** argv) {
  if (g_app) return;
  // A standard output or error whose reader has gone (a journal restarted,
  // a pager quit) loses what is written to it; the program goes on.
  std::signal(SIGPIPE, SIG_IGN);
  qInstallMessageHandler(QuietQtMessages);
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (!set("QT_QPA_PLATFORM")) {
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (!set("WAYLAND_DISPLAY")) {
      // An X display that does not answer (a closed SSH session, a stale
      // variable) would end the program before its first line: Qt then
      // takes the next platform of the list.
      ::setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
      g_displayFallback = true;
    }
  }
  if (QCoreApplication::instance()) {
    g_app = qobject_cast<QApplication*>(QCoreApplication::instance());
  } else {
    g_app = new QApplication(argc, argv);
  }
  if (g_displayFallback && QGuiApplication::platformName() == "offscreen") {
    std::fprintf(stderr, "%s: the display %s cannot be opened; running without a display\n", Title().c_str(),
                 std::getenv("DISPLAY"));
    std::fflush(stderr);
  }
  QCoreApplication::setApplicationName("Tidewell");
  QGuiApplication::setQuitOnLastWindowClosed(false);
  QGuiApplication::setWindowIcon(QIcon(":/icons/tidewell.png"));
  InitializeThreadInvoker();
}

bool Application::Initialized() { return g_app != nullptr; }

void Application::ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Application::Run() {
  if (g_terminated.load() || !QCoreApplication::instance()) return;
  QCoreApplication::exec();
}

void Application::Terminate() {
  g_terminated.store(true);
  if (QCoreApplication::instance()) QCoreApplication::quit();
}

bool Application::Terminated() { return g_terminated.load(); }

bool Application::OnWindowThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void WindowThreadViolation(const char* operation) {
  std::fprintf(stderr, "%s called off the window thread\n", operation);
  std::fflush(stderr);
  std::abort();
}

void Application::HandleException(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e)) return;
  MessageBox(e.what(), Title(), MsgIcon::Error);
}

std::string Application::Title() { return "Tidewell"; }

CloseDeferral::CloseDeferral() {
  RequireWindowThread("CloseDeferral");
  ++g_deferralDepth;
}

CloseDeferral::~CloseDeferral() {
  if (--g_deferralDepth > 0 || g_whenIdle.empty()) return;
  std::vector<std::function<void()>> callbacks;
  callbacks.swap(g_whenIdle);
  for (auto& cb : callbacks) cb();
}

bool CloseDeferral::Active() {
  RequireWindowThread("CloseDeferral::Active");
  return g_deferralDepth > 0;
}

void CloseDeferral::WhenIdle(std::function<void()> callback) {
  RequireWindowThread("CloseDeferral::WhenIdle");
  if (g_deferralDepth == 0) {
    callback();
    return;
  }
  g_whenIdle.push_back(std::move(callback));
}

}  // namespace platform
