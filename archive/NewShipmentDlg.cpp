/*
 * Collects a new shipment's identifier and product, then hands both to the `make` callback it was
 * given. The constructor builds the widgets with object names. The text table looks each caption
 * up by that name, so a name changed in one place must be changed in the other. A custom language
 * hook rewrites the title, the list of chosen trips and the missing-product notice on each
 * language switch. Make refuses an empty identifier itself and leaves every other check to the
 * callback.
 */
#include "archive/NewShipmentDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

TNewShipmentDlg::TNewShipmentDlg(const QStringList& trips, const QStringList& products, TMake make,
                                 QWidget* parent)
    : QDialog(parent)
    , make_shipment_(std::move(make)) {
    setObjectName("NewShipmentDlg");
    auto* layout = new QVBoxLayout(this);
    auto* chosen = new QLabel(this);
    chosen->setObjectName("ChosenTrips");
    chosen->setWordWrap(true);
    layout->addWidget(chosen);
    auto* form = new QFormLayout;
    identifier_ = new QLineEdit(this);
    identifier_->setObjectName("Identifier");
    product_ = new QComboBox(this);
    product_->setObjectName("Product");
    product_->addItems(products);
    auto* identifier_caption = new QLabel(this);
    identifier_caption->setObjectName("IdentifierCaption");
    identifier_caption->setBuddy(identifier_);
    auto* product_caption = new QLabel(this);
    product_caption->setObjectName("ProductCaption");
    product_caption->setBuddy(product_);
    form->addRow(identifier_caption, identifier_);
    form->addRow(product_caption, product_);
    layout->addLayout(form);
    problem_ = new QLabel(this);
    problem_->setObjectName("NewShipmentProblem");
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0);"));
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(this);
    // The caption is left empty here and set through the "MakeButton" entry in the texts table
    // below. ActionRole keeps the button from emitting accepted, so only Make decides whether the
    // dialog closes.
    make_ = buttons->addButton(QString(), QDialogButtonBox::ActionRole);
    make_->setObjectName("MakeButton");
    // Being the default button, Enter in the identifier field runs Make as well.
    make_->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
    layout->addWidget(buttons);
    connect(make_, &QPushButton::clicked, this, [this] { Make(); });
    // Only rejection is wired to the dialog; acceptance happens solely through the accept() call
    // in Make.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const struct {
        const char* name;
        const char* russian;
        const char* english;
    } texts[] = {
        {"IdentifierCaption", "&Идентификатор (накладная, партия):", "&Identifier (waybill, consignment):"},
        {"ProductCaption", "&Продукт:", "&Product:"},
        {"MakeButton", "Создать", "Make"},
        {"CancelButton", "Отмена", "Cancel"}};
    // findChild looks each entry up by the object name given above, so every name in the table
    // must match one set in this constructor.
    for (const auto& t : texts)
        texts_.text(findChild<QObject*>(QLatin1String(t.name)), "text", QString::fromUtf8(t.russian),
                    QString::fromUtf8(t.english));
    // Captures the trip list by value and whether the product list was empty at construction, so
    // later language switches redraw the same facts.
    texts_.custom(this, [this, chosen, trips, none = products.isEmpty()](int language) {
        const bool en = language == LANG_ENGLISH;
        setWindowTitle(en ? QStringLiteral("New shipment") : QStringLiteral("Новая отправка"));
        chosen->setText(
            (en ? QStringLiteral("Trips of the shipment: %1") : QStringLiteral("Перевозки отправки: %1"))
                .arg(trips.join(QStringLiteral(", "))));
        // A shipment is always of a product: without one kept, there is nothing to choose.
        if (none)
            problem_->setText(en ? QStringLiteral("No product is kept yet: add one first (quellmark-cli "
                                                  "archive product add).")
                                 : QStringLiteral("Ни одного продукта ещё нет: сначала добавьте продукт "
                                                  "(quellmark-cli archive product add)."));
    });
    // With no products the button is disabled, but Make stays public; called directly, it would
    // pass an empty product text to the callback.
    make_->setEnabled(!products.isEmpty());
    texts_.attach();
}

bool TNewShipmentDlg::Make() {
    // Trimmed, so an identifier of only spaces counts as empty and never reaches the callback.
    const QString identifier = identifier_->text().trimmed();
    // The language is read at the moment of the click. The problem text written here keeps that
    // language, because the custom hook rewrites the problem label only when there are no
    // products.
    const bool en = language_dispatcher().active_language() == LANG_ENGLISH;
    if (identifier.isEmpty()) {
        problem_->setText(en ? QStringLiteral("Give the shipment's identifier.")
                             : QStringLiteral("Укажите идентификатор отправки."));
        identifier_->setFocus();
        return false;
    }
    QString why;
    // The callback fills `why` when it refuses; the reason is shown and the dialog stays open so
    // the entry can be corrected.
    if (!make_shipment_(identifier, product_->currentText(), &why)) {
        problem_->setText(
            (en ? QStringLiteral("The shipment is not made: %1") : QStringLiteral("Отправка не создана: %1"))
                .arg(why));
        return false;
    }
    accept();
    return true;
}

} // namespace qm
