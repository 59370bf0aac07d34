#include "ui/clipboard_handoff.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quorvel {
namespace {

// A manager that answers at all answers within a fraction of this; one that hangs must not keep a
// closed program on the screen for long.
constexpr std::chrono::milliseconds kManagerWait{2000};

template <class Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t InternAtom(xcb_connection_t* connection, std::string_view name) {
    const ReplyPointer<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t SelectionOwner(xcb_connection_t* connection, xcb_atom_t selection) {
    const ReplyPointer<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr), &std::free);
    return reply ? reply->owner : xcb_window_t{XCB_NONE};
}

// Ends the wait when the manager reports that it has taken the data (or refused it). Qt shows every X
// event to the native event filters before it handles the event itself.
class ManagerAnswer final : public QAbstractNativeEventFilter {
public:
    ManagerAnswer(xcb_window_t requestor, xcb_atom_t selection, QEventLoop& wait)
        : requestor_(requestor), selection_(selection), wait_(wait) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) {
            return false;
        }
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        if (notify->requestor != requestor_ || notify->selection != selection_) {
            return false;
        }
        wait_.quit();
        return true;
    }

private:
    xcb_window_t requestor_;
    xcb_atom_t selection_;
    QEventLoop& wait_;
};

}  // namespace

void HandClipboardToManager() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || !QGuiApplication::clipboard()->ownsClipboard()) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t manager = InternAtom(connection, "CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = InternAtom(connection, "SAVE_TARGETS");
    const xcb_atom_t answerProperty = InternAtom(connection, "QUORVEL_CLIPBOARD_SAVED");
    if (manager == XCB_ATOM_NONE || saveTargets == XCB_ATOM_NONE || answerProperty == XCB_ATOM_NONE ||
        SelectionOwner(connection, manager) == XCB_NONE) {
        return;
    }

    // The manager's answer goes to a window of our own, so that Qt's clipboard never takes it for the
    // answer to one of its own requests.
    const xcb_window_t requestor = xcb_generate_id(connection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);

    QEventLoop wait;
    ManagerAnswer answer(requestor, manager, wait);
    qGuiApp->installNativeEventFilter(&answer);
    // No list of targets in the property: the manager then saves every target the clipboard offers.
    xcb_convert_selection(connection, requestor, manager, saveTargets, answerProperty, XCB_CURRENT_TIME);
    xcb_flush(connection);
    QTimer::singleShot(kManagerWait, &wait, &QEventLoop::quit);
    wait.exec();
    qGuiApp->removeNativeEventFilter(&answer);

    xcb_destroy_window(connection, requestor);
    xcb_flush(connection);
}

}  // namespace quorvel
