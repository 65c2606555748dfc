#pragma once

#include "device/Communication.h"

#include <QString>

namespace qm {

// Twelve steps of a log read, drawn on stderr only when stderr is a terminal.
class TProgressBar {
public:
    explicit TProgressBar(QString title);
    ~TProgressBar();

    TCommunication::TNotify step_notify();
    TCommunication::TNotify busy_notify();
    void complete();

private:
    void draw();

    QString title_;
    bool terminal_;
    bool shown_ = false;
    int steps_ = 0;
};

} // namespace qm
