// An outside program using the engine through its installed C++ headers only: it starts
// one engine in library mode, sets and reads settings, scans a folder of YANG modules,
// loads one and prints its header, imports, features, identities, typedefs, groupings and
// object tree, checks the statuses of bad calls, takes one call-home session on the
// engine's background thread, and stops the engine.
//
// Build: c++ -std=c++20 example.cpp $(pkg-config --cflags --libs velorin-pemb)
// Usage: example <modules folder> <empty folder> <call-home SSH port>
//   The call-home part waits (at most two minutes) for a NETCONF server to call
//   127.0.0.1 on the given port as user "velorin" with password "velorin-secret".
#include <pemb/api_library.h>
#include <pemb/api_module.h>
#include <pemb/api_vudevir.h>
#include <quib/status_failure.h>
#include <quib/user.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A null string prints as "(none)", so an absent item can be told from one that is present but
// empty, which prints as nothing.
std::string text(const quib::xstring &s) { return s.isNull() ? "(none)" : s.str(); }

// Two spaces per level: depth 0 starts at the margin, depth 2 at column four.
void indent(int depth) { std::cout << std::string(2 * depth, ' '); }

// The status of a call that must fail, as "status N".
void expectFailure(const char *what, const std::function<void()> &call) {
    // Only StatusFailure is caught here. Any other exception passes through to the caller, and
    // main has no handler around these calls, so it would end the program.
    try {
        call();
        // Reached only when the call returned normally, so a call that wrongly succeeds shows up
        // in the output instead of stopping the run.
        std::cout << what << ": no failure\n";
    } catch (const quib::StatusFailure &e) {
        std::cout << what << ": status " << e.status() << " (" << e.statusString() << ")\n";
    }
}

// Prints one line per typedef. Units and default are added only when they have text, so a typedef
// without them ends after its type.
void printTypedefs(const std::vector<quib::Typedef> &typedefs, int depth) {
    for (const quib::Typedef &t : typedefs) {
        indent(depth);
        std::cout << "typedef " << text(t.name()) << " type " << text(t.typeNameString());
        if (t.units().hasText()) std::cout << " units " << text(t.units());
        if (t.defaultString().hasText()) std::cout << " default " << text(t.defaultString());
        std::cout << "\n";
    }
}

// Declared ahead because printGroupings and printObject call each other: a grouping holds objects,
// and an object can hold groupings of its own.
void printObject(const quib::Object &object, int depth);

// Walks nested groupings depth first. Whatever belongs to a grouping is printed one level deeper,
// so a grouping at depth 1 starts after two spaces and its typedefs, objects and inner groupings
// after four. The recursion ends at a grouping whose groupings() is empty.
void printGroupings(const std::vector<quib::Grouping> &groupings, int depth) {
    for (const quib::Grouping &g : groupings) {
        indent(depth);
        std::cout << "grouping " << text(g.name()) << " status " << text(g.status()) << "\n";
        printTypedefs(g.typedefs(), depth + 1);
        for (const quib::Object &o : g.objects()) printObject(o, depth + 1);
        printGroupings(g.groupings(), depth + 1);
    }
}

// Prints the object's own line, then its local typedefs and groupings, then its children, all one
// level deeper. A leaf "load" of type "percent" at depth 2 gives a line that begins "    leaf load
// type percent".
void printObject(const quib::Object &object, int depth) {
    indent(depth);
    std::cout << text(object.typeString()) << " " << text(object.name());
    // Containers and lists name no type of their own.
    if (object.typeName().hasText() && object.typeName() != object.typeString()) {
        std::cout << " type " << text(object.typeName());
    }
    if (object.units().hasText()) std::cout << " units " << text(object.units());
    if (object.defaultString().hasText()) std::cout << " default " << text(object.defaultString());
    std::cout << "\n";
    printTypedefs(object.typedefs(), depth + 1);
    printGroupings(object.groupings(), depth + 1);
    for (const quib::Object &child : object.childObjects()) printObject(child, depth + 1);
}

// The header items carry a fixed two-space margin, which equals indent(1). The typedefs, groupings
// and objects at the end are therefore printed with depth 1 to line up with them.
void printModule(const quib::Module &m) {
    std::cout << "module " << text(m.name()) << "\n"
              << "  prefix " << text(m.prefix()) << "\n"
              << "  namespace " << text(m.namespaceStr()) << "\n"
              << "  revision " << text(m.revision()) << "\n"
              << "  organization " << text(m.organization()) << "\n"
              << "  contact " << text(m.contact()) << "\n"
              << "  description " << text(m.description()) << "\n";
    for (const auto &r : m.revisions()) {
        std::cout << "  revision-history " << text(r.date) << " " << text(r.description) << "\n";
    }
    for (const auto &i : m.imports()) {
        std::cout << "  import " << text(i.moduleName) << " prefix " << text(i.prefix)
                  << " revision " << text(i.revision) << "\n";
    }
    for (const auto &f : m.features()) {
        std::cout << "  feature " << text(f.name) << " status " << text(f.status);
        // All if-features of a feature go on its own line, each with "prefix:" in front only when
        // the prefix has text.
        for (const auto &iff : f.ifFeatures) {
            std::cout << " if-feature " << (iff.prefix.hasText() ? iff.prefix.str() + ":" : "")
                      << text(iff.name);
        }
        std::cout << "\n";
    }
    for (const auto &id : m.identities()) {
        std::cout << "  identity " << text(id.name);
        // The base clause depends on the base name alone; the prefix is optional within it. With
        // prefix "av" and base "id-root" the line ends in " base av:id-root", and with a null base
        // it ends after the identity's name.
        if (!id.baseName.isNull()) {
            std::cout << " base "
                      << (id.basePrefix.hasText() ? id.basePrefix.str() + ":" : "")
                      << text(id.baseName);
        }
        std::cout << "\n";
    }
    printTypedefs(m.typedefs(), 1);
    printGroupings(m.groupings(), 1);
    for (const quib::Object &o : m.objects()) printObject(o, 1);
}

// What the call-home accept callback saw, on the engine's background thread.
std::mutex gMutex;
// Signalled when gAccepted turns true. gAccepted, gOnOtherThread and gSocketOpen are written and
// read under gMutex, since the callback and main run on different threads.
std::condition_variable gCalled;
bool gAccepted = false;
bool gOnOtherThread = false;
bool gSocketOpen = false;
// Set at the start of main, before an engine exists, so the callback can read it without a race.
std::thread::id gMainThread;
// Atomic because it is set while a thread is ending, outside gMutex, and main reads it without the
// lock.
std::atomic<bool> gCallbackThreadEnded{false};

// Made on the callback's thread; its destructor runs when that thread ends.
struct ThreadEndMark {
    ~ThreadEndMark() { gCallbackThreadEnded = true; }
};

void onCallhome(int sock) {
    // Built the first time a thread passes this line and destroyed when that thread ends, not when
    // the callback returns. Further calls on the same thread reuse it, so the flag marks the end
    // of the thread and not of the call.
    thread_local ThreadEndMark mark;
    (void)&mark;
    std::lock_guard<std::mutex> lock(gMutex);
    gAccepted = true;
    gOnOtherThread = std::this_thread::get_id() != gMainThread;
    // F_GETFD only reads the descriptor's flags and gives -1 for one that is not open, so this
    // tests the socket without reading from it or changing it.
    gSocketOpen = sock >= 0 && fcntl(sock, F_GETFD) != -1;
    // Notified with the lock still held: the waiter gets the mutex only after this function
    // returns, and then sees all three flags from the same call.
    gCalled.notify_all();
}

}  // namespace

int main(int argc, char **argv) {
    // argc counts the program name too, so three arguments make 4. Wrong usage exits with 2, a
    // listener that cannot start with 1.
    if (argc != 4) {
        std::cerr << "usage: example <modules folder> <empty folder> <call-home SSH port>\n";
        return 2;
    }
    const std::string folder = argv[1];
    const std::string emptyFolder = argv[2];
    const unsigned short callhomePort = static_cast<unsigned short>(std::atoi(argv[3]));
    gMainThread = std::this_thread::get_id();

    try {
        // Has to run before the first engine is made, since the point is what get() does without
        // one.
        quib::VudeVIR::get();
        std::cout << "get before start: an engine\n";
    } catch (const std::logic_error &e) {
        std::cout << "get before start: " << e.what() << "\n";
    }

    // Held by a unique_ptr so that reset() can destroy the engine at a chosen point below, while
    // main goes on.
    auto engine = std::make_unique<quib::VudeVIR>(0, nullptr, PROG_MODE_CLIENT);
    std::cout << "engine started, library mode " << quib::VudeVIR::_libraryMode() << "\n";
    expectFailure("second engine", [] { quib::VudeVIR second(0, nullptr, PROG_MODE_CLIENT); });

    // Settings.
    engine->timeout(42);
    engine->indent(3);
    engine->logLevel(quib::loglevel::warn);
    engine->matchNames(quib::matchnames::one_nocase);
    engine->autoHistory(false);
    engine->displayMode(quib::displaymode::json);
    std::cout << "timeout " << engine->timeout() << ", indent " << engine->indent()
              << ", log-level " << text(quib::str(engine->logLevel())) << ", match-names "
              << text(quib::str(engine->matchNames())) << ", autohistory "
              << engine->autoHistory() << ", display-mode "
              << text(quib::str(engine->displayMode())) << "\n";
    // Back to plain, so the json mode was set only to be read back.
    engine->displayMode(quib::displaymode::plain);
    expectFailure("indent 10", [&] { engine->indent(10); });
    // Shows that the refused value left the earlier setting of 3 in place.
    std::cout << "indent still " << engine->indent() << "\n";
    engine->global("site", "lab-1");
    std::cout << "user variable site = " << text(engine->global("site")) << "\n";
    expectFailure("unknown variable", [&] { (void)engine->global("no-such-variable"); });

    // The module library.
    quib::Library library(folder);
    for (const auto &entry : library.availableModules()) {
        std::cout << "available " << text(entry.name) << " (" << text(entry.identifier) << ")"
                  << (entry.duplicateName ? " duplicate" : "") << "\n";
    }
    std::cout << "find before load: " << (library.find("apiv").isValid() ? "loaded" : "not loaded")
              << "\n";
    {
        // The handle lives to the end of this block, which keeps the module loaded for the find
        // below. The find before the block reports on the same name with nothing held.
        quib::Module module = library.load("apiv");
        printModule(module);
        std::cout << "find while held: "
                  << (library.find("apiv").isValid() ? "loaded" : "not loaded") << "\n";
    }
    expectFailure("load of an unknown module", [&] { (void)library.load("no-such-module"); });
    expectFailure("library of a folder without modules",
                  [&] { quib::Library none(emptyFolder); });

    // Call home: the accept callback runs on the engine's background thread while this
    // thread only waits.
    std::vector<quib::User> none;
    // The result is only printed here, whereas the call with a user below ends the program when it
    // returns false.
    std::cout << "call home without users: "
              << engine->startCallhomeServer(onCallhome, none, nullptr, "127.0.0.1", 0, 0) << "\n";
    quib::User user("lab", "velorin", "velorin-secret");
    // From here on the callback may run at any moment, so the flags it sets must be read under
    // gMutex.
    if (!engine->startCallhomeServer(onCallhome, user, "127.0.0.1", callhomePort, 0)) {
        std::cout << "call-home listener failed\n";
        return 1;
    }
    // endl flushes, so whoever starts the calling server can see this line before the wait begins.
    std::cout << "call-home listener started" << std::endl;
    {
        std::unique_lock<std::mutex> lock(gMutex);
        // The predicate is tested before sleeping and after each wake-up, so a session accepted
        // before this line is not missed and a spurious wake-up is ignored. After two minutes
        // without a session the program goes on and prints zeros.
        gCalled.wait_for(lock, std::chrono::minutes(2), [] { return gAccepted; });
        std::cout << "call-home session accepted " << gAccepted << ", on the background thread "
                  << gOnOtherThread << ", socket open " << gSocketOpen << "\n";
    }

    // Only the end of a thread that ran the callback sets the flag, so it also stays false when no
    // callback came.
    std::cout << "callback thread still running " << !gCallbackThreadEnded << "\n";
    // Destroying the engine is the step under test: the flag printed next tells whether the
    // callback's thread had ended by the time the destructor returned.
    engine.reset();
    std::cout << "engine stopped, callback thread ended " << gCallbackThreadEnded << "\n";
    expectFailure("library without an engine", [&] { quib::Library again(folder); });

    // A new engine is possible once the first is gone. The timeout of 7 differs from the earlier
    // 42, so a leftover value would show.
    engine = std::make_unique<quib::VudeVIR>(0, nullptr, PROG_MODE_CLIENT);
    engine->timeout(7);
    std::cout << "a new engine after the first: timeout " << engine->timeout() << "\n";
    engine.reset();
    std::cout << "done\n";
    return 0;
}
