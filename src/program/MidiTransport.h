// SPDX-License-Identifier: Apache-2.0
// The desk's MIDI ports, through RtMidi on ALSA or JACK (always one of the
// two by name: RtMidi's own choice tries ALSA only and does not fall back).
//
// - Two ports of its own under the client name "tolmara", an input and an
//   output, for the operator to connect anything to (aconnect, qjackctl,
//   jack_connect). RtMidi makes each port a client of its own; JACK numbers
//   a second client of one name, so there the output is "tolmara-01:out".
// - Every device port whose name the `wanted` test accepts (a MIDI profile
//   names it) is connected by itself. RtMidi has no hot-plug notice, so the
//   port lists are read once a second; a device that comes back is
//   connected again by name. One line for each change.
// - No ALSA sequencer, or no JACK server: said once; the desk runs on
//   without MIDI. libasound's, libjack's and RtMidi's own messages become
//   one line each through `say`.
// - Input arrives on RtMidi's threads. There it is split into whole messages
//   (MidiStream) and stamped on the steady clock, then handed to the event
//   thread as data: a locked queue, one queued wake per batch, at most
//   kBatch messages per wake. A controller's moves (CC, pitch bend) still
//   waiting collapse into the latest value per port, channel and
//   controller, so a fader swept at full MIDI rate never queues up behind
//   the clocks; nothing else collapses. Beyond kMaxWaiting waiting messages
//   input is dropped, and that is said.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "program/CommandLine.h"
#include "remote/MidiStream.h"

class RtMidiIn;
class RtMidiOut;
typedef struct _jack_client jack_client_t;

namespace tolmara {

// One whole MIDI message as it arrived.
struct MidiInput {
    // The port's name ("tolmara:in" for the desk's own input).
    std::string port;
    // Came in on the desk's own input port (the operator connected it).
    bool own = false;
    MidiBytes bytes;
    // Arrival on the steady clock, µs.
    std::int64_t atUs = 0;
};

// A port the desk uses, for the Devices window.
struct MidiPortState {
    std::string name;
    // A port the desk reads (a device's output, or the desk's own input).
    bool input = true;
    bool connected = false;
    bool own = false;
    // The last message received ("note-on ch 1 56 127"), or empty.
    std::string lastMessage;
};

class MidiTransport {
public:
    static constexpr int kBatch = 256;
    static constexpr std::size_t kMaxWaiting = 65536;

    struct Options {
        MidiApiChoice api = MidiApiChoice::Jack;
        std::string clientName = "tolmara";
        // Whether a device port with this name is connected by itself.
        std::function<bool(const std::string& portName)> wanted;
        // One line for the operator (called on the event thread).
        std::function<void(const std::string& line)> say;
        int rescanMs = 1000;
    };

    // Opens the desk's own ports and connects the wanted devices (event
    // thread, with a Qt event loop). A missing MIDI system is said once.
    explicit MidiTransport(Options options);
    ~MidiTransport();
    MidiTransport(const MidiTransport&) = delete;
    MidiTransport& operator=(const MidiTransport&) = delete;

    // The desk's own ports are open.
    bool active() const { return ownIn_ != nullptr; }
    // "tolmara:in" and "tolmara-01:out" as the system names them (empty when
    // not open).
    const std::string& ownInputName() const { return ownInName_; }
    const std::string& ownOutputName() const { return ownOutName_; }

    // Each batch of whole messages, on the event thread, in arrival order.
    std::function<void(const std::vector<MidiInput>&)> onInput;
    // A port to send to came up (a device's input connected, or something
    // connected to the desk's own output): the surface there wants the whole
    // picture. Event thread.
    std::function<void(const std::string& outputPort)> onOutputConnected;

    // Sends one message to a connected output (a device's input by its name,
    // or ownOutputName()); false when there is no such port.
    bool send(const std::string& outputPort, const MidiBytes& bytes);
    // The outputs open now (the own one first).
    std::vector<std::string> outputs() const;
    // The ports, their direction and state, and the last message each read.
    std::vector<MidiPortState> ports() const;

    // Reads the port lists now (the timer does it once a second).
    void rescan();
    // Messages dropped because too many were waiting, all told.
    std::int64_t dropped() const { return dropped_.load(); }

    // The line for a missing MIDI system, or empty when it is there. Checks
    // without RtMidi, which would print its own complaint first.
    static std::string missingSystem(MidiApiChoice api);

private:
    struct InPort;
    struct OutPort;
    struct Waiting {
        int portId = 0;
        MidiBytes bytes;
        std::int64_t atUs = 0;
    };

    void openOwnPorts();
    static void onRtMidiInput(double, std::vector<unsigned char>* message, void* userData);
    void take(InPort& port, const std::vector<unsigned char>& bytes);
    void drain();
    void sayLater(std::string line);
    void sayWaiting();
    std::unique_ptr<InPort> openInput(unsigned index, const std::string& name, bool own);
    std::unique_ptr<OutPort> openOutput(unsigned index, const std::string& name);
    bool isOwn(const std::string& name) const;
    void watchOwnOutput();
    int jackConnections(const std::string& name) const;

    Options options_;
    QObject context_;
    QTimer rescanTimer_;

    // Event thread only.
    std::unique_ptr<InPort> ownIn_;
    std::unique_ptr<OutPort> ownOut_;
    std::string ownInName_;
    std::string ownOutName_;
    std::map<std::string, std::unique_ptr<InPort>> devicesIn_;    // by device port name
    std::map<std::string, std::unique_ptr<OutPort>> devicesOut_;
    std::map<int, std::string> portNames_;
    int nextPortId_ = 0;
    // JACK only: a client without ports that counts the connections of the
    // desk's own output.
    jack_client_t* watcher_ = nullptr;
    int ownOutConnections_ = 0;
    int ownInConnections_ = 0;

    // Shared with RtMidi's threads.
    mutable std::mutex mutex_;
    std::deque<Waiting> waiting_;
    std::uint64_t frontSeq_ = 0;  // sequence number of waiting_.front()
    // The waiting controller move per (port, status, controller), by its
    // sequence number.
    std::unordered_map<std::uint64_t, std::uint64_t> latestMove_;
    bool wakePending_ = false;
    std::vector<std::string> lines_;
    std::map<int, std::string> lastMessage_;
    std::atomic<std::int64_t> dropped_{0};
    std::int64_t droppedSaid_ = 0;
    std::int64_t droppedSaidAtUs_ = -1000000000;
    bool dropLineDue_ = false;
};

}  // namespace tolmara
