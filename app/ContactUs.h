#pragma once

#include "text/WindowTable.h"

#include <QWidget>

class QLabel;

namespace qm {

// Who makes and who sells the program. Closing it only hides it.
class TContactsFrm : public QWidget {
    Q_OBJECT
public:
    explicit TContactsFrm(QWidget* parent = nullptr);

    // Shows it centred, or brings it to the front.
    void present();

    QString version_text() const;
    QString build_text() const;

private:
    void centre();
    TWindowTable texts_;
    QLabel* version_ = nullptr;
    QLabel* build_ = nullptr;
};

} // namespace qm
