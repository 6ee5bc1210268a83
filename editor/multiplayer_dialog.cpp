/*
 * Backs the room dialog. roomRequest turns a button answer into what the editor should do, and the
 * player name is kept in QSettings between runs. The dialog reports its result once, through the
 * answered signal. Each button finishes it with a result offset by kFirstResponse, and the
 * finished handler maps that result back to a RoomChoice. openMultiplayerDialog opens it without
 * blocking and ties the callback's lifetime to a context object.
 */
#include "editor/multiplayer_dialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace arena {
namespace {

constexpr int kRoomCodeLength = 6;
// Button results start above QDialog's Accepted and Rejected, as an alert's responses do.
constexpr int kFirstResponse = 1000;
const QString kPlayerNameKey = QStringLiteral("playerName");

// The same organisation and application names are used on every call, so reads and writes reach
// the same store.
QSettings settings() {
    return QSettings(QStringLiteral("Orvex"), QStringLiteral("Orvex Ruvir"));
}

// Plain text, so a typed name or fixed string is never read as rich text.
QLabel* label(const QString& text, int pixelSize, QFont::Weight weight) {
    auto* view = new QLabel(text);
    view->setTextFormat(Qt::PlainText);
    QFont font(QStringLiteral("Inter"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    view->setFont(font);
    return view;
}

} // namespace

// Create and Join both become Connect. Only Join is checked, and only for length.
RoomRequest roomRequest(const RoomAnswer& answer) {
    switch (answer.choice) {
    case RoomChoice::Cancel:
        return {};
    case RoomChoice::Join:
        // Counted as typed: the server decides what a valid code is.
        if (answer.code.size() != kRoomCodeLength)
            return {RoomRequest::Refuse, QStringLiteral("Enter a six-character room code."), {}, {}};
        return {RoomRequest::Connect, {}, answer.name, answer.code};
    case RoomChoice::Create:
        // An empty room string asks the server for a new room.
        return {RoomRequest::Connect, {}, answer.name, QString()};
    }
    // Reached only by an enum value outside the three cases, which is treated like Cancel.
    return {};
}

QString rememberedPlayerName() {
    const QVariant stored = settings().value(kPlayerNameKey);
    // Before any name is stored, the default is "Player". A stored empty name stays empty.
    return stored.isValid() ? stored.toString() : QStringLiteral("Player");
}

void rememberPlayerName(const QString& name) {
    settings().setValue(kPlayerNameKey, name);
}

MultiplayerDialog::MultiplayerDialog(QWidget* window)
    : QDialog(window) {
    setWindowTitle(QStringLiteral("Multiplayer"));
    // Window-modal: only the editor window is blocked, and the constructor does not wait for an
    // answer.
    setWindowModality(Qt::WindowModal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(label(QStringLiteral("ORVEX ARENA / ONLINE"), 15, QFont::Bold));
    layout->addWidget(label(QStringLiteral("Create a room and share its code, or join a friend.\n"
                                           "8 players · Alpha vs Bravo · 20 tags or 3 minutes\n"
                                           "Official arena: 1,000 m² · Seed 20260910"),
                            12, QFont::Normal));

    // The accessory area: fixed size, fields placed from its bottom edge as designed.
    auto* accessory = new QWidget;
    accessory->setFixedSize(340, 85);
    name_ = new QLineEdit(rememberedPlayerName(), accessory);
    name_->setPlaceholderText(QStringLiteral("Player name"));
    // Tops are measured from the accessory's bottom edge. The name field's top is 85 − 45 − 28 =
    // 12, so it spans 12 to 40, and the code field below spans 52 to 80.
    name_->setGeometry(0, 85 - 45 - 28, 340, 28);
    code_ = new QLineEdit(accessory);
    code_->setPlaceholderText(QStringLiteral("Six-character room code (joining only)"));
    code_->setGeometry(0, 85 - 5 - 28, 340, 28);
    layout->addWidget(accessory);

    auto* row = new QHBoxLayout;
    row->addStretch();
    const QString titles[3] = {QStringLiteral("Create room"), QStringLiteral("Join room"),
                               QStringLiteral("Cancel")};
    for (int i = 0; i < 3; ++i) {
        buttons_[i] = new QPushButton(titles[i]);
        // Without this, a focused button would take Return away from the default button.
        buttons_[i]->setAutoDefault(false);
        row->addWidget(buttons_[i]);
        // The loop index doubles as the choice, so the titles must stay in RoomChoice order.
        const auto choice = RoomChoice(i);
        connect(buttons_[i], &QPushButton::clicked, this,
                [this, choice] { done(kFirstResponse + int(choice)); });
    }
    buttons_[0]->setDefault(true); // Return creates, as the first button of an alert does
    layout->addLayout(row);
    // The dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Escape or closing the sheet ends with QDialog::Rejected: that is "Cancel".
    connect(this, &QDialog::finished, this, [this](int result) {
        // Join finishes with 1001, giving index 1. Rejected (0) gives −1000, which is out of range
        // and so answers Cancel.
        const int index = result - kFirstResponse;
        emit answered(answer(index >= 0 && index < 3 ? RoomChoice(index) : RoomChoice::Cancel));
    });
    name_->setFocus();
}

QPushButton* MultiplayerDialog::button(RoomChoice choice) const {
    return buttons_[int(choice)];
}

RoomAnswer MultiplayerDialog::answer(RoomChoice choice) const {
    return {choice, name_->text(), code_->text()};
}

MultiplayerDialog* openMultiplayerDialog(QWidget* window, QObject* context,
                                         std::function<void(const RoomAnswer&)> done) {
    auto* dialog = new MultiplayerDialog(window);
    // Deletes itself once closed, so the caller must not keep the returned pointer past the
    // answer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Because the connection uses context, the callback is dropped if context is destroyed before
    // the dialog answers.
    QObject::connect(dialog, &MultiplayerDialog::answered, context,
                     [done = std::move(done)](const RoomAnswer& answer) { done(answer); });
    // open() returns at once; the answer arrives later through the finished handler.
    dialog->open();
    return dialog;
}

} // namespace arena
