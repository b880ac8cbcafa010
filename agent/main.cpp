// Start-up, run and stop of the agent.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "http/auth.hpp"
#include "app/banner.hpp"
#include "capture/capture.hpp"
#include "net/connection_limits.hpp"
#include "system/console.hpp"
#include "app/flags.hpp"
#include "hub/hub.hpp"
#include "input/injector.hpp"
#include "input/input_log.hpp"
#include "input/input_platform.hpp"
#include "system/lan.hpp"
#include "system/lan_watch.hpp"
#include "net/listen.hpp"
#include "system/log.hpp"
#include "system/network_profile.hpp"
#include "system/open.hpp"
#include "http/pair_page.hpp"
#include "net/server.hpp"
#include "phone/rtc_host.hpp"
#include "program_allocation.hpp"
#include "system/shutdown.hpp"
#include "capture/source.hpp"
#include "system/stop.hpp"

namespace lirvano {
namespace {

// Exit statuses: 0 after the orderly stop or a help request, 1 after a fatal log, 2 when
// the command line cannot be parsed.
options parseCommandLineOrExit(int argc, char** argv) {
    parsedOptions parsed = parseOptions(commandLineArguments(argc, argv));
    if (parsed.outcome == parseOutcome::help) {
        writeStderr(usageText());
        endProcess(0);
    }
    if (parsed.outcome == parseOutcome::error) {
        writeStderr(parsed.error + "\n" + usageText());
        endProcess(2);
    }
    return parsed.values;
}

std::unique_ptr<Source> chooseSource(const options& opts) {
    if (opts.tone) return std::make_unique<toneSource>();
    return newSystemSource();
}

// The logging injector wins over -no-input: it only writes lines, it acts on nothing.
chosenInput chooseInput(const options& opts) {
    if (opts.logInput) return {newLogInput()};
    if (opts.noInput) return {};
    return choosePlatformInput();
}

void startAudioTask(Source& source, StopSignal& stop, Hub& hub) {
    std::thread([&source, &stop, &hub] {
        Error err = source.Run(stop, [&hub](int rate, std::span<const std::int16_t> samples) {
            try {
                hub.Feed(rate, samples);
            } catch (const std::bad_alloc&) {
                // Out of memory for this block's packets: the phones see a gap, the agent goes on.
            }
        });
        if (err) logLine("sumber audio: " + err.message());
    }).detach();
}

void startServingTask(boost::asio::ip::tcp::acceptor& listener, const Server& server, StopSignal& stop) {
    std::thread([&listener, &server, &stop] {
        Error err = serveHttp(listener, server);
        if (err && !stop.raised()) fatal(err.message());
    }).detach();
}

std::unique_ptr<rtcHost> openRtc(boost::asio::io_context& io, long port) {
    Result<boost::asio::ip::udp::socket> socket = bindUdp(io, port);
    if (!socket) {
        logLine("WebRTC mati: " + socket.error().message());
        return nullptr;
    }
    Result<std::unique_ptr<rtcHost>> host = rtcHost::open(std::move(*socket));
    if (!host) {
        logLine("WebRTC mati: " + host.error().message());
        return nullptr;
    }
    return std::move(*host);
}

// How long the stop waits for the injector to release held input; a console close
// handler has about five seconds in all.
constexpr auto releaseAtStopLimit = std::chrono::seconds(2);
// A standard error nobody reads (a stalled pipe, a console in selection mode) must not
// keep the process from ending after Ctrl+C.
constexpr auto stopFlushLimit = std::chrono::seconds(2);
// How long the stop waits for the network thread to mark the phones' connections abortive.
constexpr auto abortAtStopLimit = std::chrono::milliseconds(500);

int run(int argc, char** argv) {
    prepareProcess();
    // Without it the agent runs all the same; it only ends harder when memory runs out.
    holdMemoryReserve();
    raiseFileLimit();
    if (Error err = prepareTemplate()) fatal(err.message());
    const options opts = parseCommandLineOrExit(argc, argv);

    Result<std::unique_ptr<Auth>> auth = NewAuth(opts.pin);
    if (!auth) fatal(auth.error().message());

    std::unique_ptr<Source> source = chooseSource(opts);
    chosenInput input = chooseInput(opts);
    const bool inputOn = input.input != nullptr && input.reaches;

    const std::string pcName = hostName();
    // The network thread's io_context (serveHttp runs it, on one thread).
    boost::asio::io_context io(1);
    Hub hub(io.get_executor(), pcName, inputOn);

    Result<boost::asio::ip::tcp::acceptor> listener = listenTcp(io, opts.port);
    if (!listener) {
        fatal("port " + std::to_string(opts.port) + " tidak bisa dipakai (" + listener.error().message() +
              "); coba -port lain");
    }

    Server server;
    openConnections connections;  // the network thread's
    server.connections = &connections;
    server.sessions.hub = &hub;
    // The capture sleeps until a phone asks for audio (each session tells the demand).
    audioDemand demand;
    server.sessions.demand = &demand;
    source->followDemand(demand);
    server.routes.auth = auth->get();
    server.routes.hostName = pcName;
    server.routes.phones = [&hub] { return hub.PhoneAddresses(); };
    const auto basesOf = [port = std::to_string(opts.port)](const addressList& addresses) {
        std::vector<std::string> bases;
        for (const std::string& address : addresses) bases.push_back("http://" + address + ":" + port);
        return bases;
    };
    const addressList startAddresses = lanIPs();
    server.routes.bases = basesOf(startAddresses);

    StopSignal stop;
    auto interrupt = std::make_unique<InterruptSubscription>([&stop] { stop.raise(); });
    // Threads start only from here on: on Linux they must inherit the subscription's
    // blocked signals. Standard error belongs to the log thread from now on; fatal() writes
    // it out before it ends the process, and so does the stop below.
    LogThread logThread;
    Shutdown shutdown(stop);
    // The phones' input is carried out on a thread of its own; a session only queues it.
    Injector injector(input.input.get());
    server.sessions.input = &injector;

    // WebRTC rides on the same port number over UDP; without it the phones stay on the
    // WebSocket stream.
    const std::unique_ptr<rtcHost> rtc = openRtc(io, opts.port);
    if (rtc) {
        hub.TapPackets(rtc.get());
        server.sessions.rtc = rtc.get();
        boost::asio::post(io, [&rtc] { rtc->start(); });
    }

    startAudioTask(*source, stop, hub);
    startServingTask(*listener, server, stop);

    const Result<std::string> token = (*auth)->Tokens().Issue();
    writeStdout(bannerText(source->Name(), inputOn, (*auth)->PIN(), token ? *token : std::string(),
                           server.routes.bases, input.path, stdoutTakesColour()));
    // The pairing page is drawn from the bases at each request: the network thread's copy
    // is all that needs to follow.
    addressFollower addresses(
        startAddresses, lanIPs,
        [&](const addressList& now) {
            std::vector<std::string> bases = basesOf(now);
            logLine(addressChangeLine((*auth)->PIN(), bases));
            boost::asio::post(io, [&server, bases = std::move(bases)]() mutable { server.routes.bases = std::move(bases); });
        },
        addressLookPeriod());
    const std::unique_ptr<addressChangeNotice> addressNotice = watchAddressChanges([&addresses] { addresses.poke(); });
    if (!opts.noBrowser) openBrowser("http://localhost:" + std::to_string(opts.port) + "/pair");
    const std::string phoneAdapter =
        startAddresses.empty() ? std::string() : adapterIdHolding(startAddresses.front(), networkAdapters());
    if (std::optional<std::string> hint = publicNetworkHint(connectedNetworks(), phoneAdapter)) logLine(*hint);

    stop.wait();
    demand.end();
    // The phones' connections end abortively, so that none stays behind to hold the port
    // (listen.hpp, openConnections) when the agent is started again at once.
    auto aborted = std::make_shared<std::promise<void>>();
    boost::asio::post(listener->get_executor(), [&listener, &connections, aborted] {
        boost::system::error_code ignored;
        listener->close(ignored);
        connections.abortAll();
        aborted->set_value();
    });
    // Nothing a phone holds down stays pressed on the PC: each phone's held keys and
    // buttons are released as at its disconnect, behind its input already queued.
    injector.releaseEveryone(std::chrono::steady_clock::now() + releaseAtStopLimit);
    // The process's end closes the connections: only after linger 0 is set on them.
    aborted->get_future().wait_for(abortAtStopLimit);
    logLine("berhenti.");
    flushLog(stopFlushLimit);
    shutdown.finished();
    interrupt.reset();
    // Nothing waits for the audio task, the serving task or the open connections.
    endProcess(0);
}

}  // namespace
}  // namespace lirvano

int main(int argc, char** argv) { return lirvano::run(argc, argv); }
