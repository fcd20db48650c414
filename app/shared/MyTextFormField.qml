import QtQuick
import Vellmoor.Shared
import QtQuick.Controls
import QtQuick.Controls.Material

// A labelled text field in a rounded outline, bound to its screen's text holder. The label sits
// inside the outline and moves up onto it once the field has focus or text; the holder's
// validator decides the message shown under it. Enter submits the form the field belongs to.
Column {
    id: field
    required property TextHolder holder
    property string label
    property bool obscureText: false
    property int inputHints: Qt.ImhNone
    property color fillColor: Theme.background // what lies behind the field, to cut the outline for the label
    property alias input: textField
    signal submitted

    spacing: 4
    TextField {
        id: textField
        objectName: field.objectName + "Input"
        readonly property bool hasError: field.holder.errorText.length > 0
        width: field.width
        text: field.holder.text
        onTextChanged: field.holder.text = text
        echoMode: field.obscureText ? TextInput.Password : TextInput.Normal
        inputMethodHints: field.inputHints
        selectByMouse: true
        leftPadding: 16
        rightPadding: 16
        topPadding: 16
        bottomPadding: 16
        font.pixelSize: 16
        Material.accent: Theme.seed
        Accessible.name: field.label
        onAccepted: field.submitted()

        background: FieldOutline {
            implicitHeight: 56
            focused: textField.activeFocus
            hasError: textField.hasError
        }

        Label {
            id: fieldLabel
            objectName: field.objectName + "Label"
            readonly property bool raised: textField.activeFocus || textField.text.length > 0
            x: 12
            y: raised ? -height / 2 : (textField.height - height) / 2
            leftPadding: 4
            rightPadding: 4
            text: field.label
            font.pixelSize: raised ? 12 : 16
            color: raised ? Theme.fieldOutline(textField.activeFocus, textField.hasError) : Theme.outline
            background: Rectangle {
                color: field.fillColor
                visible: fieldLabel.raised
            }
            Behavior on y  {
                NumberAnimation {
                    duration: 120
                }
            }
        }
    }
    Label {
        objectName: field.objectName + "Error"
        visible: text.length > 0
        text: field.holder.errorText
        color: Theme.error
        font.pixelSize: 12
        leftPadding: 12
    }
}
