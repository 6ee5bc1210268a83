#pragma once

// The room dialog behind "Multiplayer": create or join a room, with the player name (remembered
// between runs) and the room code. A window-modal sheet on the editor window.

#include <QDialog>
#include <QString>
#include <functional>

class QLineEdit;
class QPushButton;

namespace arena {

// The buttons, in the order they stand and answer.
enum class RoomChoice { Create, Join, Cancel };

struct RoomAnswer {
    RoomChoice choice = RoomChoice::Cancel;
    QString name;
    QString code;
};

// What the editor does with an answer: nothing, refuse with a message, or connect.
struct RoomRequest {
    enum Kind { Nothing, Refuse, Connect } kind = Nothing;
    QString message; // Refuse
    QString name;    // Connect: the name as typed
    QString room;    // Connect: "" to create a room, the code as typed to join one
};

RoomRequest roomRequest(const RoomAnswer& answer);

// The "playerName" user default, or "Player" before the first online match.
QString rememberedPlayerName();
void rememberPlayerName(const QString& name);

class MultiplayerDialog : public QDialog {
    Q_OBJECT
public:
    explicit MultiplayerDialog(QWidget* window);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* codeField() const { return code_; }
    QPushButton* button(RoomChoice choice) const;
    RoomAnswer answer(RoomChoice choice) const;

signals:
    // Once, when a button is pressed or the sheet is dismissed (Escape answers "Cancel").
    void answered(const arena::RoomAnswer& answer);

private:
    QLineEdit* name_;
    QLineEdit* code_;
    QPushButton* buttons_[3];
};

// Opens the sheet on `window`; `done` runs once with the answer, unless `context` is gone by then.
MultiplayerDialog* openMultiplayerDialog(QWidget* window, QObject* context,
                                         std::function<void(const RoomAnswer&)> done);

} // namespace arena
