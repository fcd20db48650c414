import QtQuick
import Vellmoor.Shared

// The rounded outline of an entry field: thicker in the seed colour while the field has focus, in
// the error colour while what it holds is refused. `stateColor` is the outline's colour, for the
// label that sits on it.
Rectangle {
    property bool focused: false
    property bool hasError: false
    readonly property color stateColor: Theme.fieldOutline(focused, hasError)

    radius: 8
    color: Theme.noFill
    border.width: focused ? 2 : 1
    border.color: stateColor
}
