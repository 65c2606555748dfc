/*
 * Stands in for the person at every dialog, scripted by the test. Constructing it installs it
 * through set_user_prompts and destroying it clears that hook. Each ask_ or dialog call records
 * its text or arguments in a list or counter and returns the matching *_answer field. Declare it
 * before the window it should answer, so it outlives that window.
 */
#pragma once

#include "app/UserPrompts.h"

#include <QStringList>

namespace qm::test {

// A user who answers every dialog as the test says, and remembers what was asked.
class TScriptedPrompts : public TUserPrompts {
public:
    // Only one instance should live at a time, because the destructor clears the hook whichever
    // instance is installed.
    TScriptedPrompts() { set_user_prompts(this); }
    ~TScriptedPrompts() override { set_user_prompts(nullptr); }

    // Returned by ask_retry. The default false gives up at the first failure.
    bool retry_answer = false;
    QString save_answer; // empty: cancel
    QString open_answer;

    QStringList questions;
    QStringList errors;
    QStringList notes;           // information boxes
    bool confirm_answer = false; // No, the default of every such question
    QStringList confirmations;
    TKeepRunning keep_running_answer = TKeepRunning::Keep;
    int keep_running_asked = 0;
    QStringList proposed_names;
    // Filled by both save_file and open_file in call order, so an empty list shows that no file
    // dialog opened.
    QStringList filters;
    QStringList opened;

    bool ask_retry(QWidget*, const QString& text) override {
        questions << text;
        return retry_answer;
    }
    void show_error(QWidget*, const QString& text) override { errors << text; }
    void show_info(QWidget*, const QString& text) override { notes << text; }
    bool ask_confirm(QWidget*, const QString& text) override {
        confirmations << text;
        return confirm_answer;
    }
    TKeepRunning ask_keep_running(QWidget*) override {
        ++keep_running_asked;
        return keep_running_answer;
    }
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
