#pragma once

#include "app/UserPrompts.h"

#include <QStringList>

namespace qm::test {

// A user who answers every dialog as the test says, and remembers what was asked.
class TScriptedPrompts : public TUserPrompts {
public:
    TScriptedPrompts() { set_user_prompts(this); }
    ~TScriptedPrompts() override { set_user_prompts(nullptr); }

    bool retry_answer = false;
    QString save_answer; // empty: cancel
    QString open_answer;

    QStringList questions;
    QStringList errors;
    QStringList proposed_names;
    QStringList filters;
    QStringList opened;

    bool ask_retry(QWidget*, const QString& text) override {
        questions << text;
        return retry_answer;
    }
    void show_error(QWidget*, const QString& text) override { errors << text; }
    QString save_file(QWidget*, const QString& proposed_name, const QString& filter,
                      const QString&) override {
        proposed_names << proposed_name;
        filters << filter;
        return save_answer;
    }
    QString open_file(QWidget*, const QString& filter) override {
        filters << filter;
        return open_answer;
    }
    void open_with_desktop(const QString& path) override { opened << path; }
};

} // namespace qm::test
