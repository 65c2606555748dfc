/*
 * Builds the contacts tool window: two copies of the report logo, then the product name, version
 * and build stamp, then bilingual maker lines and distributor lines from the shared string table.
 * Every text is registered with a TWindowTable, so a language switch rewrites it. The last handler
 * re-centres the visible window because its size follows the text lengths. present centres the
 * window only when it is hidden, then shows, raises and activates it.
 */
#include "app/ContactUs.h"

#include "report/Logo.h"
#include "text/StringTable.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace qm {
namespace {

QPixmap logo_pixmap() {
    const std::vector<uint8_t> rgb = report_logo_rgb();
    QImage image(rgb.data(), kLogoWidth, kLogoHeight, kLogoWidth * 3, QImage::Format_RGB888);
    // The QImage constructor only wraps the rgb buffer, which is freed on return. copy() gives the
    // pixmap pixels of its own.
    return QPixmap::fromImage(image.copy());
}

QLabel* bold_label(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

TContactsFrm::TContactsFrm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowCloseButtonHint) {
    // It has no Close button of its own: Escape closes it as the close box does.
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
    auto* layout = new QVBoxLayout(this);
    auto* logos = new QHBoxLayout;
    for (int i = 0; i < 2; ++i) {
        auto* picture = new QLabel(this);
        picture->setPixmap(logo_pixmap());
        logos->addWidget(picture, 0, Qt::AlignCenter);
    }
    layout->addLayout(logos);

    auto* product = bold_label(this);
    product->setText(QStringLiteral("Quellmark2"));
    version_ = bold_label(this);
    // The build number is zero-padded to four digits: 2, 0, 166 give "v. 2.0.0166".
    version_->setText(QString::asprintf("v. %d.%d.%04d", 2, 0, 166));
    build_ = bold_label(this);
    // __DATE__ and __TIME__ are the date and time this file was compiled.
    build_->setText(QString::asprintf("[ %s %s ]", __DATE__, __TIME__));
    for (QLabel* label : {product, version_, build_})
        layout->addWidget(label);

    struct TLine {
        const char* russian;
        const char* english;
    };
    // The maker and its year; the distributor's lines come from the shared table.
    const TLine maker[] = {{"Разработка: ООО «Квеллмарк Лабс»", "Developed by Quellmark Labs LLC"},
                           {"© 2021–2026", "© 2021–2026"},
                           {"Дистрибьютор:", "Distributor:"}};
    for (const TLine& line : maker) {
        QLabel* label = bold_label(this);
        layout->addWidget(label);
        texts_.text(label, "text", QString::fromUtf8(line.russian), QString::fromUtf8(line.english));
    }
    for (TStringId key : {IDS_30, IDS_31, IDS_32, IDS_33, IDS_34}) {
        QLabel* label = bold_label(this);
        layout->addWidget(label);
        // Each language switch reads the key's text afresh from the shared table in the chosen
        // language and trims it.
        texts_.custom(label, [label, key](int language) {
            label->setText(TSharedStringTable::text(key, language).trimmed());
        });
    }
    texts_.text(this, "windowTitle", QStringLiteral("Контакты"), QStringLiteral("Contacts"));
    // Texts of another length change the window's size: it stays centred, after them.
    texts_.custom(this, [this](int) {
        if (isVisible())
            centre();
    });
    texts_.attach();
}

QString TContactsFrm::version_text() const {
    return version_->text();
}
QString TContactsFrm::build_text() const {
    return build_->text();
}

void TContactsFrm::centre() {
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TContactsFrm::present() {
    // Centring only a hidden window leaves an open window where the person moved it.
    if (!isVisible())
        centre();
    show();
    raise();
    activateWindow();
}

} // namespace qm
