// DAXLogger: records DAX datagrams into rotating .dax files under command of the survey suite.

#include "Libs/LogTrace/src/LogTrace/LogTrace.h"
#include "app/ProcessSignals.h"
#include "app/ReadArg.h"
#include "db/DBoperations.h"
#include "db/Messages.h"
#include "fsm/SignalNames.h"
#include "logger/DAXControl.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/OdbcEnvironment.h"
#include "platform/Paths.h"
#include "platform/ServiceNotifier.h"
#include "platform/ServiceSockets.h"
#include "platform/StandardError.h"
#include "platform/TerminationSignals.h"
#include "tokens/GetToken.h"

#include <ace/OS_main.h>
#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <QtGlobal>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

// The process-wide objects are built during static initialisation, before main runs; the token
// store, which may wait for its lock, once a service manager is told what start-up waits for.
CDBoperations& gDBoperations = TheDBoperations();
CMessages& gMessages = TheMessages();

// How long the end waits for the trace to be written: less than the unit's TimeoutStopSec.
constexpr std::chrono::seconds kTraceShutdownWait(10);
// Within it, a writer that wrote nothing for this long is stuck in a frozen disk: the end does
// not wait for the thaw.
constexpr std::chrono::seconds kStuckWriterWait(2);
// System messages that may wait for the database (the job thread never waits for it).
constexpr std::size_t kMessageQueueCapacity = 4096;

const char* const kDashes = "------------------------------------------------------------";
const char* const kNamePiece =
    "\n\t[-name \"DAXLogger process name\" Name of the DAXLogger process]";
const char* const kMaskPiece =
    "\n\t                          1=Trans, 2=Sig, 4=Job, 8=Data, 16=Timers, 31=All]";
const char* const kLogfilePiece = "\n\t[-logfile \"file name\"     Use to log to file]";
const char* const kNoconsolePiece =
    "\n\t[-noconsole               Use to turn off logging to console]";

void WriteDebugUsage() {
    platform::WriteStandardError("\nUsage for debug:");
    platform::WriteStandardError(kNamePiece);
    platform::WriteStandardError("\n\t[-debug arg               Arg sum of selected elem:");
    platform::WriteStandardError(kMaskPiece);
    platform::WriteStandardError(kLogfilePiece);
    platform::WriteStandardError(kNoconsolePiece);
}

void WriteUsage() {
    platform::WriteStandardError("\nUsage:");
    platform::WriteStandardError(kNamePiece);
    platform::WriteStandardError("\n\t[-debug arg               Arg is sum of selected choices:");
    platform::WriteStandardError(kMaskPiece);
    platform::WriteStandardError(kLogfilePiece);
    platform::WriteStandardError(kNoconsolePiece);
}

void WaitForKey() {
    platform::WriteStandardError("\n\nPlease press a key to close down program.\n");
    platform::FlushStandardError(std::chrono::seconds(2)); // seen before the wait
    std::getchar();
}

// log4cplus from the suite data directory, else from the working directory; a missing file
// leaves the library unconfigured.
void ConfigureLogging() {
    std::string path = platform::SuiteDataDirectory() + "/log4cplus_configureGeneric.ini";
    std::string native = platform::NativePath(path);
    if (!platform::Exists(native))
        native = "log4cplus_configureGeneric.ini";
    if (platform::Exists(native))
        log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_STRING_TO_TSTRING(native));
    else // unconfigured means silent, without the library's own complaint about appenders
        log4cplus::helpers::LogLog::getLogLog()->setQuietMode(true);
}

struct SOptions {
    const char* name = nullptr;    // -name
    unsigned char debug = 0;       // -debug
    const char* logfile = nullptr; // -logfile
    bool noconsole = false;        // -noconsole
    const char* metrics = nullptr; // -metrics: the metrics file, "" for none; null: the default
};

// Reads the options in their order; returns the error count.
int ReadOptions(int argc, char** argv, SOptions& o) {
    int errors = 0;
    char* text = nullptr;
    int r = ReadArg(argc, argv, "-name %s", &text);
    o.name = text;
    platform::WriteStandardError("\n");
    if (r == 0) {
        platform::WriteStandardError("         Error in argument: -name failed.  \n");
        errors = 1;
    }
    if (!o.name)
        o.name = "DAXLOGGER";

    r = ReadArg(argc, argv, "-debug %c", &o.debug);
    if (r == 0) {
        platform::WriteStandardError("         Error in argument: -debug option failed.  \n");
        ++errors;
    } else if (r != 2) {
        o.debug = 0;
    }

    text = nullptr;
    r = ReadArg(argc, argv, "-logfile %s", &text);
    o.logfile = text;
    if (r == 0) {
        platform::WriteStandardError("         Error in argument: -logfile option failed.  \n");
        ++errors;
    } else if (!o.logfile) {
        const char* env = std::getenv("DAX_LOGNAME");
        o.logfile = env ? env : "C:/temp/DAXLogger.dat";
    }

    r = ReadArg(argc, argv, "-noconsole");
    if (r == 0) {
        platform::WriteStandardError("         Error in argument: -noconsole option failed.\n");
        ++errors;
    }
    o.noconsole = r == 2;

    text = nullptr;
    r = ReadArg(argc, argv, "-metrics %s", &text);
    if (r == 0) {
        platform::WriteStandardError("         Error in argument: -metrics option failed.\n");
        ++errors;
    }
    o.metrics = text;

    r = ReadArg(argc, argv, "-help");
    if (r == 0) {
        platform::WriteStandardError("         Error in argument: -help option failed.\n");
        ++errors;
    } else if (r == 2) {
        WriteDebugUsage();
        WaitForKey();
    }
    return errors;
}

// Through the writer of standard error: a stalled journal never holds up start-up.
void EchoOptions(const SOptions& o) {
    char text[1600];
    std::snprintf(text, sizeof text,
                  "\n%s\n- Command Line Options (default values if not set)\n%s\n"
                  "- Process Name              : %s\n"
                  "- Debug                     : 0x%x\n"
                  "- Log file                  : %s\n"
                  "- noconsole                 : %d\n"
                  "%s\n",
                  kDashes, kDashes, o.name, static_cast<unsigned>(o.debug), o.logfile,
                  o.noconsole ? 1 : 0, kDashes);
    platform::WriteStandardError(text);
}

// A root that was never provisioned fails in many raw ways (ODBC IM002, "Couldn't open file."
// for every token); one sentence says why and what to do. Once, on standard error (through the
// trace when it echoes there) and in the trace.
void ReportMissingSuite(LogTrace* trace, bool traceEchoes) {
    const std::string database = platform::NativePath(platform::SuiteDataDirectory() + "vorm.db");
    if (platform::Exists(database))
        return;
    const std::string root = platform::VormRoot();
    const std::string warning = "WARNING: No suite database was found under " + root + " (" +
                                database +
                                " is missing); running on defaults. Provision one with: " +
                                platform::ProvisionCommand(root);
    // One line at the journal's warning priority.
    if (!trace || !traceEchoes)
        platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
    if (trace)
        trace->Append("\n\t%s\n", warning.c_str());
}

// Qt's output (the token store's diagnostics) through the writer of standard error, at the
// journal's priority of its kind: a stalled journal never holds up a job that reads a token.
void QtToStandardError(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    platform::Priority priority = platform::Priority::Warning;
    switch (type) {
    case QtDebugMsg:
        priority = platform::Priority::Debug;
        break;
    case QtInfoMsg:
        priority = platform::Priority::Info;
        break;
    case QtWarningMsg:
        priority = platform::Priority::Warning;
        break;
    case QtCriticalMsg:
        priority = platform::Priority::Error;
        break;
    case QtFatalMsg:
        priority = platform::Priority::Critical;
        break;
    }
    platform::WriteStandardError(qFormatLogMessage(type, context, text).toStdString() + "\n",
                                 priority);
    if (type == QtFatalMsg) {
        LogTrace::Flush(std::chrono::seconds(2));
        std::abort();
    }
}

// Whatever ends the process by terminate still gets its last lines out, if the writers are well.
[[noreturn]] void TerminateAfterOutput() {
    LogTrace::Flush(std::chrono::seconds(2));
    std::abort();
}

// The metrics file: the one given with -metrics (in the suite's path form or native), none for
// -metrics '', else "<process name in lower case>.prom" in the scratch directory.
std::string MetricsPath(const SOptions& o) {
    if (o.metrics)
        return *o.metrics ? platform::NativePath(o.metrics) : std::string();
    std::string name = o.name;
    for (char& c : name)
        c = c == '/' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return platform::ScratchDirectory() + name + ".prom";
}

} // namespace

int ACE_TMAIN(int argc, ACE_TCHAR* argv[]) {
    // Blocked since the loader's first call into the program: a termination signal waits,
    // pending, for the signal thread, and ends the process cleanly however early it came.
    if (!platform::TerminationBlockedAtLoad())
        platform::BlockTerminationSignals();
    // Before anything opens a descriptor: those in LISTEN_FDS's range are the inherited ones.
    platform::TakePassedSockets();
    platform::IgnoreBrokenPipe();
    platform::UseOneHeap();
    log4cplus::initialize();
    ConfigureLogging();
    qInstallMessageHandler(QtToStandardError);
    std::set_terminate(TerminateAfterOutput);
    StartProcessSignalThread();
    platform::ConfigureOdbcEnvironment();

    // The argument text, cut to its fixed buffer.
    char argText[1008] = "";
    for (int i = 0; i < argc; ++i) {
        std::size_t used = std::strlen(argText);
        std::snprintf(argText + used, sizeof argText - used, "%s ", argv[i]);
    }

    SOptions options;
    if (int errors = ReadOptions(argc, argv, options)) {
        (void)errors;
        WriteUsage();
        platform::WriteStandardError("\n");
        if (options.debug != 0)
            WaitForKey();
        std::exit(0);
    }
    EchoOptions(options);

    // Under systemd: start-up's waits (the token store's lock, the database) extend the start
    // timeout and are named in the status, instead of ending in a restart loop.
    platform::ServiceNotifier notifier;
    notifier.Starting("reading the token store (" + platform::ScratchDirectory() + "token.lck" +
                      " may be held by another process of the suite)");
    TheTokenStore();
    notifier.Phase("connecting to the suite database");

    LogTrace* trace = nullptr;
    if (options.debug != 0) {
        trace = new LogTrace;
        trace->SetConsoleEcho(!options.noconsole);
    }

    if (trace)
        gMessages.setTrace([trace](const std::string& text) { trace->Append("%s", text.c_str()); });
    gMessages.setDatabase(&gDBoperations);
    gDBoperations.connect("VORMDB", "ormuser", "kelpie4", nullptr);
    gMessages.loadMessageTypes();
    gMessages.recordOnThread(kMessageQueueCapacity);

    int32_t version = -1;
    char* versionName = nullptr;
    gDBoperations.getVersion(&version, &versionName);
    if (trace) {
        trace->Append("DATABASE INFO: ver. %i, proc. %s\n", version,
                      versionName ? versionName : "");
        trace->Append("argv = [%s]\n", argText);
    }
    std::free(versionName);
    ReportMissingSuite(trace, !options.noconsole);

    notifier.Phase("reading the logger's tokens and binding its UDP ports");
    auto* controller = new CDAXControl(options.name, 1, trace, options.debug);
    controller->SetMetricsFile(MetricsPath(options));
    // A service stop or restart takes no more datagrams off the data socket before the end is
    // queued: everything taken is written, and the rest waits in the socket the service
    // manager keeps for the next start.
    SetSignalTarget(controller, [controller] { controller->StopTakingData(); });
    DeliverEarlySignal(); // before the ports are taken: what waits there stays for the next start
    controller->Start(0);
    if (!controller->InitError().empty()) {
        platform::WriteStandardError("ERROR: DAXLogger " + controller->InitError() + "\n",
                                     platform::Priority::Error);
        SetSignalTarget(nullptr);
        LogTrace::Ending();
        delete controller;
        if (!gMessages.drain(kTraceShutdownWait, kStuckWriterWait) ||
            !LogTrace::FlushTrace(kTraceShutdownWait, kStuckWriterWait)) { // see the end of main
            platform::FlushStandardError(std::chrono::seconds(2));
            std::fflush(nullptr);
            std::_Exit(2);
        }
        log4cplus::deinitialize();
        std::exit(2);
    }

    // Ready for systemd: the database connection is made (a failed one is reported above and the
    // logger runs on its defaults, as without systemd) and both ports are bound. The watchdog
    // pings prove the job thread, the timer thread and the data receiver alive.
    notifier.Ready({[controller] { return controller->JobThreadReturns(); },
                    [controller] {
                        CORMSignal* wake = new CORMSignal(sig::TIMEHANDL, nullptr, 0);
                        controller->Input(wake, false);
                    },
                    [controller] { return controller->ServiceStatus(); },
                    {{"the timer thread", [controller] { return controller->TimerTicks(); }},
                     {"the data receiver", [controller] { return controller->ReceiverBeats(); }}}});

    EndSemaphore().acquire();
    notifier.Stopping();

    // The controller goes first so that its closing lines still reach the logging library; they
    // are the run's account, and no debug line takes their room.
    SetSignalTarget(nullptr);
    LogTrace::Ending();
    delete controller;
    // Every line queued so far reaches its file before log4cplus closes them; a trace disk that
    // stalls gets a while, within the unit's stop timeout. A writer still stuck would hold the
    // shutdown of log4cplus for as long: the process ends without it, its other output written
    // (the system completes the exit once the write returns). The same for system messages
    // that a stuck database still holds.
    if (!gMessages.drain(kTraceShutdownWait, kStuckWriterWait) ||
        !LogTrace::FlushTrace(kTraceShutdownWait, kStuckWriterWait)) {
        platform::FlushStandardError(std::chrono::seconds(2));
        std::fflush(nullptr);
        std::_Exit(0);
    }
    log4cplus::deinitialize();
    delete trace;
    std::exit(0);
}
