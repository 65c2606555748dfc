#include "ProgressBar.h"

#include <cstdio>
#include <unistd.h>

namespace qm {

constexpr int kSteps = 12;

TProgressBar::TProgressBar(QString title)
    : title_(std::move(title))
    , terminal_(::isatty(STDERR_FILENO) == 1) {}

TProgressBar::~TProgressBar() {
    if (terminal_ && shown_)
        std::fputs("\n", stderr);
}

void TProgressBar::draw() {
    if (!terminal_)
        return;
    const QString bar = QString(steps_, QLatin1Char('#')) + QString(kSteps - steps_, QLatin1Char('.'));
    std::fprintf(stderr, "\r%s [%s] %2d/%d", title_.toLocal8Bit().constData(), bar.toLatin1().constData(),
                 steps_, kSteps);
    std::fflush(stderr);
}

TCommunication::TNotify TProgressBar::step_notify() {
    return [this](TCommunication&) {
        steps_ = std::min(steps_ + 1, kSteps);
        draw();
    };
}

// Runs before and after the transfer.
TCommunication::TNotify TProgressBar::busy_notify() {
    return [this](TCommunication&) {
        shown_ = true;
        draw();
    };
}

// The last twelfth's notification may be dropped with its transaction: a read that succeeded is whole.
void TProgressBar::complete() {
    steps_ = kSteps;
    draw();
}

} // namespace qm
