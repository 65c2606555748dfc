/*
 * Builds a fixed light palette and applies it, together with the Fusion style, to the whole
 * application.
 */
#include "app/SilverTheme.h"

#include <QApplication>
#include <QStyleFactory>

namespace qm {

QPalette silver_palette() {
    QPalette silver;
    // ink serves all three text roles in every group; faded replaces them in the disabled group
    // only.
    const QColor ink(30, 33, 38);
    const QColor faded(150, 154, 160);
    silver.setColor(QPalette::Window, QColor(236, 238, 241));
    silver.setColor(QPalette::Base, QColor(252, 252, 253));
    silver.setColor(QPalette::AlternateBase, QColor(242, 244, 247));
    silver.setColor(QPalette::Button, QColor(228, 231, 235));
    silver.setColor(QPalette::Highlight, QColor(74, 128, 191));
    silver.setColor(QPalette::HighlightedText, Qt::white);
    silver.setColor(QPalette::WindowText, ink);
    silver.setColor(QPalette::Text, ink);
    silver.setColor(QPalette::ButtonText, ink);
    // setColor above set every group alike; the disabled one gets its own, greyed.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        silver.setColor(QPalette::Disabled, role, faded);
    // A disabled button takes the window's own colour, so it sinks into the background instead of
    // standing out as a control.
    silver.setColor(QPalette::Disabled, QPalette::Button, QColor(236, 238, 241));
    silver.setColor(QPalette::Disabled, QPalette::Base, QColor(242, 243, 245));
    // A greyed blue, so that a selection in a disabled view still shows but looks inactive.
    silver.setColor(QPalette::Disabled, QPalette::Highlight, QColor(170, 178, 190));
    return silver;
}

void apply_silver_theme(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(silver_palette());
}

} // namespace qm
