/*
 * Base fixture for end-to-end tests. startGuide gives the test its own loopback host, starts a
 * guide simulator there and installs a fresh DelegateRecorder as the visitor's delegate, so it
 * must run before join, connected or any use of sim or recorder. TearDown disconnects the visitor,
 * clears the delegate, stops the simulator and pumps briefly. The helpers reach the first peer of
 * the visitor's current communicator and count the "init" signals the simulator received.
 */
#pragma once

#include <gtest/gtest.h>

#include "Visitor/rero_zurez_visitor.h"
#include "facade/facade_state.h"
#include "guide_simulator.h"
#include "platform/notification_center/notification_center.h"
#include "signalling/communicator.h"
#include "support/delegate_recorder.h"
#include "support/test_support.h"

using namespace std::chrono_literals;

// A guide simulator on a loopback address of this test's own, and a visitor whose delegate
// records everything.
class LiveGuide : public ::testing::Test {
protected:
    void startGuide(guide::Negotiation negotiation = guide::Negotiation::VisitorOffers) {
        host = testsupport::uniqueLoopbackHost();
        guide::GuideOptions options;
        options.host = host;
        options.negotiation = negotiation;
        sim = guide::GuideSimulator::create(options);
        // ASSERT_FALSE returns only from startGuide, so a failed start leaves recorder null and
        // the delegate unset.
        ASSERT_FALSE(sim->start());
        recorder = std::make_shared<DelegateRecorder>();
        ReroZurezVisitor::setDelegate(recorder);
    }
    void TearDown() override {
        // The visitor goes before the simulator stops. The null check covers tests that never
        // called startGuide, and the pump lets queued callbacks drain.
        ReroZurezVisitor::disconnect();
        ReroZurezVisitor::setDelegate(nullptr);
        if (sim) sim->stop();
        testsupport::pump(100ms);
    }
    void join(std::vector<std::string> packages = {"tourData"}) {
        ReroZurezVisitor::connect(AvailableTour("Tour", "Guide", host, "svc", std::move(packages)),
                                  ConnectionConfig());
    }
    // times counts tourReconnected calls: a second join or a rejoin waits for 2.
    bool connected(std::size_t times = 1, std::chrono::milliseconds timeout = 45s) {
        return testsupport::waitFor(
            [&] { return recorder->count("tourReconnected") >= times && sim->channelOpen(); },
            timeout);
    }
    std::shared_ptr<visitor::Peer> firstPeer() {
        auto communicator = visitor::currentCommunicator();
        if (!communicator) return nullptr;
        auto peers = communicator->peers();
        return peers.empty() ? nullptr : peers.front();
    }
    std::uint64_t visitorSamples() {
        auto peer = firstPeer();
        // 0 when there is no communicator or no peer yet.
        return peer ? peer->peerConnection()->receivedAudioSamples() : 0;
    }
    std::size_t initsFromVisitor() {
        std::size_t n = 0;
        // Each comparison adds 1 for an "init" and 0 otherwise.
        for (auto& type : sim->receivedSignalTypes()) n += type == "init";
        return n;
    }

    std::string host;
    std::shared_ptr<guide::GuideSimulator> sim;
    std::shared_ptr<DelegateRecorder> recorder;
};
