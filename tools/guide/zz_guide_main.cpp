// zz-guide: a guide's device for trying the visitor side by hand.
//
//   zz-guide [--host 127.0.0.2] [--port 3000] [--guide-offers] [--tone 440]
//            [--junk N [--junk-host 127.0.0.3]] [--candidates-at-once]
//
// --junk floods the visitor with N malformed datagrams (some from --junk-host) before answering
// its first "init"; --candidates-at-once (with --guide-offers) sends the offer and every
// candidate back to back once gathering is complete.
//
// Commands on standard input, one per line, run in order:
//   wait [seconds]        hold the following commands until a visitor's data channel is open
//   sleep <seconds>       hold the following commands this long
//   text <message>        send a raw text message on the data channel
//   part <name> <file>    send a file's content as the chunk messages of a named part
//   flood <count>         send this many small chunks of parts that never complete
//   start | stop          send the signalling message of that type
//   vanish | back         stop answering and close all media silently / answer again
//   status                print the connection state and what the visitor sent
//   quit
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "guide_simulator.h"
#include "platform/dispatch/main_loop.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: zz-guide [--host H] [--port P] [--guide-offers] [--tone HZ] [--junk N]\n"
                 "                [--junk-host H] [--candidates-at-once]\n");
}

void runCommand(guide::GuideSimulator& sim, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (command == "text") {
        std::printf("%s\n", sim.sendText(rest) ? "sent" : "channel not open");
    } else if (command == "part") {
        std::istringstream args(rest);
        std::string name, path;
        args >> name >> path;
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::printf("cannot read %s\n", path.c_str());
            return;
        }
        std::string payload((std::istreambuf_iterator<char>(file)), {});
        std::printf("%s\n", sim.sendPart(name, payload) ? "sent" : "channel not open");
    } else if (command == "flood") {
        const auto count = std::min<std::size_t>(std::strtoul(rest.c_str(), nullptr, 10), 10000000);
        std::printf("%s\n", sim.sendJunkChunks(count) ? "sent" : "channel not open");
    } else if (command == "start") {
        sim.sendStart();
    } else if (command == "stop") {
        sim.sendStop();
    } else if (command == "vanish") {
        sim.vanish();
    } else if (command == "back") {
        sim.comeBack();
    } else if (command == "status") {
        std::printf("ice %s, channel %s (%llu bytes queued), sessions %d, audio samples %llu\n",
                    platform::webrtc::toString(sim.iceState()),
                    sim.channelOpen() ? "open" : "closed",
                    static_cast<unsigned long long>(sim.channelBufferedAmount()), sim.sessions(),
                    static_cast<unsigned long long>(sim.receivedAudioSamples()));
        for (const auto& message : sim.visitorMessages()) std::printf("visitor: %s\n", message.c_str());
    } else if (!command.empty()) {
        std::printf("unknown command: %s\n", command.c_str());
    }
    std::fflush(stdout);
}

std::chrono::steady_clock::time_point deadlineAfter(const std::string& arguments, double seconds) {
    std::istringstream(arguments) >> seconds;
    if (!(seconds >= 0)) seconds = 0;  // NaN too
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds(static_cast<long long>(std::min(seconds, 3600.0) * 1000));
}

// "wait [seconds]": holds the following commands until a visitor's data channel is open (at most
// the given time, 60 s by default), so that scripts need not guess how long a join takes.
void waitForChannel(guide::GuideSimulator& sim, const std::string& line) {
    const auto deadline = deadlineAfter(line.substr(4), 60);
    bool open = false;
    while (true) {
        platform::MainLoop::sync([&] { open = sim.channelOpen(); });
        if (open || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("%s\n", open ? "channel open" : "channel not open");
    std::fflush(stdout);
}

// "sleep <seconds>": delays belong in the command stream, counted from the guide's own progress.
// A feeding shell's sleeps run while "wait" holds the commands, so everything it wrote meanwhile,
// "stop" too, would run at once the moment the channel opens.
void sleepFor(const std::string& line) {
    std::this_thread::sleep_until(deadlineAfter(line.substr(5), 0));
}

}  // namespace

int main(int argc, char** argv) {
    guide::GuideOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--host") {
            options.host = value();
        } else if (arg == "--port") {
            options.port = static_cast<std::uint16_t>(std::atoi(value().c_str()));
        } else if (arg == "--guide-offers") {
            options.negotiation = guide::Negotiation::GuideOffers;
        } else if (arg == "--tone") {
            options.toneHz = std::atof(value().c_str());
        } else if (arg == "--junk") {
            options.junkDatagrams =
                std::min<std::size_t>(std::strtoul(value().c_str(), nullptr, 10), 1000000);
        } else if (arg == "--junk-host") {
            options.junkHost = value();
        } else if (arg == "--candidates-at-once") {
            options.candidatesAtOnce = true;
        } else {
            usage();
            return 2;
        }
    }
    auto sim = guide::GuideSimulator::create(options);
    if (auto error = sim->start()) {
        std::fprintf(stderr, "zz-guide: cannot bind %s:%u: %s\n", options.host.c_str(),
                     options.port, error.message().c_str());
        return 1;
    }
    std::printf("guide listening on %s:%u\n", options.host.c_str(), options.port);
    std::fflush(stdout);

    std::thread input([sim] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            if (line.rfind("wait", 0) == 0) {
                waitForChannel(*sim, line);
                continue;
            }
            if (line.rfind("sleep", 0) == 0) {
                sleepFor(line);
                continue;
            }
            platform::MainLoop::post([sim, line] { runCommand(*sim, line); });
        }
        platform::MainLoop::post([] { platform::MainLoop::stop(); });
    });
    platform::MainLoop::run();
    input.join();
    sim->stop();
    return 0;
}
