import QtQuick
import Vellmoor.Shared
import Vellmoor.Funds
import QtQuick.Controls

// The church's total in grouped pesos; with an amount field, the "Update" row under it. The card
// reads and writes nothing itself: its screen owns the total, the field and the action.
Rectangle {
    id: card
    required property string totalText
    // The amount field's holder; none: the card shows the total alone.
    property TextHolder amountField: null
    signal updateRequested

    implicitWidth: 460
    implicitHeight: column.implicitHeight + 48
    radius: 16
    color: Theme.fundsCard
    border.color: Theme.panelBorder

    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 0

        Label {
            objectName: "totalFundsHeading"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Total Funds"
            color: Theme.fundsCardText
            font.pixelSize: 20
            font.bold: true
        }
        Label {
            objectName: "totalFunds"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: card.totalText
            color: Theme.text
            font.pixelSize: 36
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 16
        }
        Item {
            visible: card.amountField !== null
            width: 1
            height: 20
        }
        Row {
            visible: card.amountField !== null
            width: parent.width
            spacing: 10

            MyTextFormField {
                objectName: "amount"
                width: parent.width - updateButton.width - parent.spacing
                holder: card.amountField ? card.amountField : placeholderHolder
                label: "Enter amount"
                inputHints: Qt.ImhDigitsOnly
                fillColor: card.color
                onSubmitted: card.updateRequested()
            }
            MyButton {
                id: updateButton
                objectName: "updateButton"
                width: 120
                height: 56
                text: "Update"
                onClicked: card.updateRequested()
            }
        }
    }
    TextHolder {
        id: placeholderHolder
    }
}
