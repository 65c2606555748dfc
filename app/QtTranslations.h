#pragma once

#include "text/LangDispatcher.h"

#include <QTranslator>

namespace qm {

// Qt's own texts (dialog buttons, file dialogs, message boxes) in the language the program shows: Qt's
// Russian translations are installed while Russian is chosen.
class TQtTranslations : public TLangTable {
public:
    ~TQtTranslations() override;

protected:
    void apply(int language) override;

private:
    QTranslator translator_;
    bool installed_ = false;
};

} // namespace qm
