/*
 * Lays a play view over a content widget. The widget's shown direct children are hidden and
 * remembered through guarded pointers. A new view is sized to the content and kept that size by an
 * event filter parented to the view. The view's exit handler shows the surviving children again,
 * schedules the view's deletion and then runs the caller's callback.
 */
#include "editor/start_play.h"

#include "editor/online_match.h"
#include "playview/play_view.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace arena {

namespace {

// Keeps the play view the size of the content area it covers.
class CoverParent : public QObject {
public:
    CoverParent(QWidget* cover, QWidget* content)
        : QObject(cover)
        , cover_(cover) {
        content->installEventFilter(this);
    }

protected:
    // Returning false lets the resize reach the content widget as usual; only resizes of the
    // cover's parent reshape the cover.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == cover_->parentWidget())
            cover_->setGeometry(cover_->parentWidget()->rect());
        return false;
    }

private:
    QWidget* cover_;
};

} // namespace

ArenaPlayView* showPlayView(QWidget* content, ScenePtr scene, const nlohmann::json& layout,
                            ArenaNetwork* network, std::function<void()> afterExit) {
    std::vector<QPointer<QWidget>> hidden;
    for (QWidget* child : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A child counts if it is shown now or merely not explicitly hidden, as before the window
        // is first shown; explicitly hidden children stay hidden after exit too.
        if (child->isVisible() || !child->isHidden()) {
            hidden.emplace_back(child);
            child->hide();
        }
    }

    auto* view = new ArenaPlayView(content);
    view->setGeometry(content->rect());
    new CoverParent(view, content);
    view->setScene(std::move(scene));
    view->setSamples(4);
    if (network)
        attachOnlineMatch(*view, *network);
    view->setOnExit([view, hidden, afterExit = std::move(afterExit)] {
        view->hide();
        for (const QPointer<QWidget>& child : hidden)
            if (child)
                child->show();
        // The exit button's click is still on the stack.
        view->deleteLater();
        if (afterExit)
            afterExit();
    });
    view->show();
    view->raise();
    view->startWithLayout(layout);
    return view;
}

} // namespace arena
