import QtQuick
import QtQuick.Controls
import Vellmoor.Shared

// A button whose face is a plain rectangle. The style's raised face is drawn through a shader
// effect, which the software renderer leaves out together with the face itself, so every filled
// button draws its own. `round` gives the disc of a round button, inset as the style insets one.
// Unless `contentItem` is replaced, the text is drawn in `labelColor` with the button's font.
Button {
    id: button

    property bool round: false
    property real radius: 0
    property color color: Theme.accent
    property color pressedColor: Theme.accentPressed
    property real borderWidth: visualFocus ? 2 : 0
    property color borderColor: Theme.seed
    property color labelColor: Theme.accentText

    leftInset: round ? 6 : 0
    rightInset: round ? 6 : 0
    horizontalPadding: round ? 12 : 8

    background: Rectangle {
        radius: button.round ? width / 2 : button.radius
        color: button.down ? button.pressedColor : button.color
        border.width: button.borderWidth
        border.color: button.borderColor
    }
    contentItem: Text {
        text: button.text
        font: button.font
        color: button.labelColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
