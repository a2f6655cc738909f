#pragma once
// What the engine tells whoever shows it. The engine never asks for a dialog:
// it reports a typed event with the step's origin, and the face decides. The
// window shows the events of its own clicks and of the cloud's jobs as
// dialogs; nothing started by the local API opens one; the window-less
// service only logs them.

#include <QMetaType>
#include <QString>

namespace velmora {

enum class TEventKind {
    Printed,        // a document printed (Text: what the user is told)
    Failed,         // something failed (Text: the error)
    Unknown,        // not known whether a document printed
    NeedsCashier,   // the cashier has to act: fill in a key, configure the printer, confirm on the printer
    Information     // an answer to a question asked (the cash in the drawer, a test passed)
};

// Who started the step the event comes from.
enum class TEventOrigin {
    Window,   // a click, or the program's own start-up
    Cloud,    // a print request ("/print") and its job
    Api       // the local API
};

struct TEngineEvent {
    TEventKind Kind = TEventKind::Information;
    QString Text;
    TEventOrigin Origin = TEventOrigin::Window;

    // Whether a face with a window shows it as a dialog.
    bool ForDialog() const { return Origin != TEventOrigin::Api && !Text.isEmpty(); }
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::TEngineEvent)
