// SPDX-License-Identifier: Apache-2.0
// LTC encoded with libltc here, noise added, decoded back: clean audio
// gives every frame, and at a low signal-to-noise ratio no wrong timecode is
// accepted. The capture worker decodes a wave file as it would the audio
// input.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <atomic>
#include <mutex>
#include <thread>

#include "DrumTrack.h"
#include "TempFolder.h"
#include "events/LtcCapture.h"
#include "events/LtcReader.h"

using namespace tolmara;

namespace {

constexpr double kRate = 48000.0;

std::vector<float> withNoise(std::vector<float> s, double snrDb, unsigned seed) {
    double power = 0;
    for (float v : s) power += static_cast<double>(v) * v;
    power /= static_cast<double>(s.size());
    const double sigma = std::sqrt(power / std::pow(10.0, snrDb / 10.0));
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (float& v : s) v = static_cast<float>(v + noise(gen));
    return s;
}

// Decodes in 20 ms blocks, as the capture worker does.
std::vector<LtcReader::Frame> decode(const std::vector<float>& s) {
    LtcReader reader(kRate);
    std::vector<LtcReader::Frame> out;
    for (std::size_t at = 0; at < s.size(); at += 960) reader.write(s.data() + at, std::min<std::size_t>(960, s.size() - at), out);
    return out;
}

}  // namespace

TEST(Ltc, CleanAudioGivesEveryFrameAtEveryRate) {
    const Timecode starts[] = {
        {1, 0, 9, 0, FrameRate::Fps25},
        {1, 0, 9, 0, FrameRate::Fps24},
        {1, 0, 59, 20, FrameRate::Fps2997Drop},   // across the dropped labels of minute 1
        {2, 30, 0, 0, FrameRate::Fps30},
    };
    for (const Timecode& from : starts) {
        SCOPED_TRACE(from.text() + " " + frameRateText(from.rate));
        const int frames = 100;
        const auto frames_ = decode(encodeLtc(from, frames, kRate));
        // The decoder hands a frame over once the next one's sync word has
        // begun: all but the last.
        ASSERT_GE(frames_.size(), static_cast<std::size_t>(frames - 1));
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            ASSERT_EQ(frames_[i].timecode, from.plusFrames(static_cast<std::int64_t>(i))) << i;
            EXPECT_FALSE(frames_[i].reverse);
        }
    }
}

TEST(Ltc, AtALowSignalToNoiseRatioNothingWrongIsAccepted) {
    const Timecode from{1, 0, 9, 0, FrameRate::Fps25};
    const int frames = 1500;   // a minute
    const auto clean = encodeLtc(from, frames, kRate);
    const double perFrame = kRate / 25.0;
    const struct {
        double snrDb;
        double atLeast;   // share of the frames that must come back
    } cases[] = {{20, 0.99}, {14, 0.99}, {10, 0.8}, {8, 0}, {6, 0}, {0, 0}, {-6, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.snrDb) + " dB");
        LtcReader reader(kRate);
        std::vector<LtcReader::Frame> got;
        const auto noisy = withNoise(clean, c.snrDb, 7);
        for (std::size_t at = 0; at < noisy.size(); at += 960)
            reader.write(noisy.data() + at, std::min<std::size_t>(960, noisy.size() - at), got);
        int wrong = 0;
        for (const auto& f : got) {
            // The frame sent where this one was read.
            const auto index = static_cast<std::int64_t>(std::llround(static_cast<double>(f.startSample) / perFrame));
            if (f.timecode != from.plusFrames(index) || f.reverse) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << got.size() << " accepted of " << reader.decodedFrames() << " decoded";
        EXPECT_GE(static_cast<double>(got.size()), c.atLeast * frames);
        std::printf("  SNR %+.0f dB: %lld decoded, %zu accepted of %d sent\n", c.snrDb,
                    static_cast<long long>(reader.decodedFrames()), got.size(), frames);
    }
}

TEST(Ltc, OneWrongFrameAmongGoodOnesIsRefusedAndTheNextGoodOneTaken) {
    const Timecode from{1, 0, 9, 0, FrameRate::Fps25};
    auto s = encodeLtc(from, 20, kRate);
    // Frame 10 is replaced by a frame that reads 05:00:00:00.
    const auto alien = encodeLtc(Timecode{5, 0, 0, 0, FrameRate::Fps25}, 1, kRate);
    std::copy(alien.begin(), alien.end(), s.begin() + 10 * 1920);
    const auto got = decode(s);
    for (const auto& f : got) EXPECT_NE(f.timecode.hours, 5);
    ASSERT_GE(got.size(), 17u);
    EXPECT_EQ(got.back().timecode, from.plusFrames(18));
}

TEST(Ltc, TheCaptureWorkerDecodesAWaveFileForThePlayer) {
    tolmara::testing::TempFolder folder;
    const std::string wave = folder.path("ltc.wav");
    ASSERT_TRUE(tolmara::testing::writeWav(wave, encodeLtc(Timecode{1, 0, 9, 0, FrameRate::Fps25}, 75, kRate),
                                           static_cast<int>(kRate)));
    std::int64_t now = 0;
    auto clock = [&now] { return now; };
    auto capture = std::make_unique<LtcCapture>([&] { return waveFileSource(wave, false, clock); });
    LtcCapture* worker = capture.get();
    TimecodePlayer player("LTC", std::move(capture), clock);
    ASSERT_TRUE(player.found()) << player.inputError();
    for (int i = 0; i < 500 && !worker->ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(worker->ended());
    EXPECT_EQ(worker->acceptedFrames(), 74);
    // On the file's own time: the last frame (01:00:11:23) ended 2.96 s in.
    now = 2960000;
    EXPECT_EQ(player.playStatus(), 1);
    EXPECT_EQ(player.playlistPosition(), 0);
    EXPECT_NEAR(static_cast<double>(player.songPositionMs()), 11960, 2);
    const auto reading = player.timecodeReading();
    ASSERT_TRUE(reading);
    // Running, it shows the place (the frame after the last one heard);
    // stopped, the last timecode heard.
    EXPECT_EQ(reading->text, "01:00:11:24");
    now += 1500000;
    EXPECT_EQ(player.playStatus(), 0);
    EXPECT_EQ(player.timecodeReading()->text, "01:00:11:23");
    EXPECT_EQ(reading->fps, 25);
    ASSERT_TRUE(reading->levelDb);
    EXPECT_NEAR(*reading->levelDb, -6, 1.5);
}

TEST(Ltc, AMissingOrBadSourceIsSaidAndTheDeskWaits) {
    tolmara::testing::TempFolder folder;
    folder.write("not.wav", "hello");
    for (const std::string& path : {folder.path("none.wav"), folder.path("not.wav")}) {
        TimecodePlayer player("LTC", std::make_unique<LtcCapture>([&] { return waveFileSource(path, false, [] { return 0; }); }));
        EXPECT_FALSE(player.found());
        EXPECT_FALSE(player.inputError().empty());
        EXPECT_EQ(player.playStatus(), 0);
    }
}

namespace {

// A capture device that plays given audio as fast as it is read, then is
// unplugged; the devices made after it fail to open as often as asked.
struct FakeDevices {
    std::vector<std::vector<float>> audio;   // what each device that opens plays
    int failedOpens = 0;                      // refused opens before each reconnect
    std::atomic<int> made{0};
    std::atomic<int> opened{0};

    class Device : public AudioSource {
    public:
        Device(FakeDevices& of, bool opens, const std::vector<float>* audio) : of_(of), opens_(opens), audio_(audio) {}
        bool open(std::string& error) override {
            if (!opens_) {
                error = "no such device";
                return false;
            }
            ++of_.opened;
            return true;
        }
        double sampleRate() const override { return kRate; }
        bool live() const override { return true; }
        long read(float* out, std::size_t count, std::int64_t& endUs, std::string& error) override {
            if (at_ >= audio_->size()) {
                error = "the audio input was lost: unplugged";
                return -1;
            }
            const std::size_t n = std::min(count, audio_->size() - at_);
            std::copy_n(audio_->data() + at_, n, out);
            at_ += n;
            endUs = 0;
            return static_cast<long>(n);
        }

    private:
        FakeDevices& of_;
        bool opens_;
        const std::vector<float>* audio_;
        std::size_t at_ = 0;
    };

    std::unique_ptr<AudioSource> make() {
        const int k = made++;
        // Device 0 opens; after each loss, failedOpens refusals, then the next.
        const int round = k == 0 ? 0 : (k - 1) / (failedOpens + 1) + 1;
        const bool opens = k == 0 || (k - 1) % (failedOpens + 1) == failedOpens;
        if (round >= static_cast<int>(audio.size())) return std::make_unique<Device>(*this, false, &audio[0]);
        return std::make_unique<Device>(*this, opens, &audio[static_cast<std::size_t>(round)]);
    }
};

}  // namespace

TEST(Ltc, ALiveInputLostInTheShowIsSaidAndTakenBackWhenItReturns) {
    FakeDevices devices;
    devices.audio = {encodeLtc(Timecode{1, 0, 9, 0, FrameRate::Fps25}, 50, kRate),
                     encodeLtc(Timecode{1, 0, 20, 0, FrameRate::Fps25}, 50, kRate)};
    devices.failedOpens = 2;
    std::mutex mutex;
    std::vector<std::string> lines;
    auto capture = std::make_unique<LtcCapture>([&] { return devices.make(); },
                                                [&](const std::string& line) {
                                                    std::lock_guard lock(mutex);
                                                    lines.push_back(line);
                                                },
                                                5);
    LtcCapture* worker = capture.get();
    TimecodePlayer player("LTC", std::move(capture), [] { return std::int64_t{0}; });
    ASSERT_TRUE(player.found()) << player.inputError();
    // The second device plays, is lost too, and then nothing opens again.
    for (int i = 0; i < 500 && devices.opened.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 500 && worker->acceptedFrames() < 95; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto lineCount = [&] {
        std::lock_guard lock(mutex);
        return lines.size();
    };
    for (int i = 0; i < 500 && lineCount() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));   // retries go on, unsaid
    EXPECT_EQ(devices.opened.load(), 2);
    EXPECT_TRUE(worker->lost());
    EXPECT_FALSE(worker->ended());
    // Both stretches decoded (the second once its frames agree), the count
    // carried on across the gap.
    EXPECT_GE(worker->acceptedFrames(), 49 + 46);
    EXPECT_FALSE(worker->levelDb()) << "a lost input shows no level";
    player.playStatus();
    EXPECT_EQ(player.timecodeReading()->text.substr(0, 8), "01:00:21");
    std::lock_guard lock(mutex);
    // Lost, one line per new reason while trying, back, lost again, trying.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "the audio input was lost: unplugged; trying again every 5 ms");
    EXPECT_EQ(lines[1], "no such device");
    EXPECT_EQ(lines[2], "the audio input is back");
    EXPECT_EQ(lines[3], lines[0]);
    EXPECT_EQ(lines[4], "no such device");
    EXPECT_EQ(lines.size(), 5u) << "a reason that stays the same is said once";
}
