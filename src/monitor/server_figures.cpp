/*
 * Keeps per-server ping figures and turns them into text. ServerFigures::Record folds each result
 * into counts and round-trip bounds and notes when the online state last changed. SharedFigures
 * wraps one under a mutex, so a poll worker can record while readers take copies. FiguresBook
 * hands out one shared entry per name and host, keyed by name, NUL, host, and StartAfresh drops
 * them all. FiguresText formats a copy, with loss rate and average through Tenths.
 */
#include "monitor/server_figures.h"

#include <algorithm>

#include "common/program_texts.h"
#include "monitor/date_time_text.h"

namespace quorvel {
namespace {

// numerator / denominator to the nearest tenth, halves up: "16.7", or "17" when the tenth is 0.
std::string Tenths(std::uint64_t numerator, std::uint64_t denominator) {
    if (denominator == 0) {
        return "0";
    }
    // Adding the denominator to twenty times the numerator rounds halves up: 1 lost of 6 sent
    // gives (100*20+6)/12 = 167, shown as "16.7".
    const std::uint64_t tenths = (numerator * 20 + denominator) / (2 * denominator);
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += "." + std::to_string(tenths % 10);
    }
    return text;
}

std::string Milliseconds(std::string number) {
    return number + " ms";
}

}  // namespace

void ServerFigures::Record(std::int32_t resultMs, LocalClock& clock) {
    // The row's own rule: only -1 is offline.
    const bool answer = resultMs != -1;
    // The first result always stamps since; later ones stamp it only when the state flips, so
    // since tells how long the current state has lasted.
    if (sent == 0 || answer != online) {
        online = answer;
        since = clock.Now();
    }
    ++sent;
    if (!answer) {
        return;
    }
    // A negative result other than -1 counts as an answer with a 0 ms round trip.
    const std::int32_t roundTripMs = std::max(resultMs, 0);
    minMs = answered == 0 ? roundTripMs : std::min(minMs, roundTripMs);
    maxMs = answered == 0 ? roundTripMs : std::max(maxMs, roundTripMs);
    lastMs = roundTripMs;
    totalMs += static_cast<std::uint64_t>(roundTripMs);
    ++answered;
}

std::string FiguresText(const ServerFigures& figures) {
    const ProgramTexts& texts = Texts();
    std::string text = texts.figuresSent + std::to_string(figures.sent) + texts.figuresAnswered +
                       std::to_string(figures.answered) + texts.figuresLost + std::to_string(figures.Lost()) +
                       texts.figuresLossRate + Tenths(figures.Lost() * 100, figures.sent) + "%\r\n";
    text += texts.figuresRoundTrip;
    if (figures.answered == 0) {
        text += texts.figuresNoAnswer;
    } else {
        text += texts.figuresMinimum + Milliseconds(std::to_string(figures.minMs)) + texts.figuresAverage +
                Milliseconds(Tenths(figures.totalMs, figures.answered)) + texts.figuresMaximum +
                Milliseconds(std::to_string(figures.maxMs)) + texts.figuresLatest +
                Milliseconds(std::to_string(figures.lastMs));
    }
    text += "\r\n" + texts.figuresFrom + DateTimeText(figures.since) + texts.figuresSince +
            (figures.online ? texts.online : texts.offline);
    return text;
}

void SharedFigures::Record(std::int32_t resultMs, LocalClock& clock) {
    const std::lock_guard lock(mutex_);
    figures_.Record(resultMs, clock);
}

ServerFigures SharedFigures::Snapshot() const {
    const std::lock_guard lock(mutex_);
    return figures_;
}

std::shared_ptr<SharedFigures> FiguresBook::Of(std::string_view name, std::string_view host) {
    std::string key;
    key.reserve(name.size() + 1 + host.size());
    key.append(name).push_back('\0');
    key.append(host);
    const std::lock_guard lock(mutex_);
    // operator[] adds an empty pointer for a new key, filled just below, so repeated calls with
    // the same name and host share one object.
    std::shared_ptr<SharedFigures>& figures = figures_[std::move(key)];
    if (!figures) {
        figures = std::make_shared<SharedFigures>();
    }
    return figures;
}

void FiguresBook::StartAfresh() {
    const std::lock_guard lock(mutex_);
    figures_.clear();
}

}  // namespace quorvel
