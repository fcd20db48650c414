import QtQuick
import Vellmoor.Shared
import QtQuick.Controls

// "Correct the total": the total the parish really holds and why it differs. The card reads and
// writes nothing itself: its screen owns the fields and the action.
Rectangle {
    id: card
    required property TextHolder totalField
    required property TextHolder reasonField
    signal correctionRequested

    implicitWidth: 460
    implicitHeight: column.implicitHeight + 48
    radius: 16
    color: Theme.fundsCard
    border.color: Theme.panelBorder

    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 10

        Label {
            objectName: "correctionHeading"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Correct the total"
            color: Theme.fundsCardText
            font.pixelSize: 20
            font.bold: true
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Set the total to what the parish really holds. The difference is kept in the funds' records with your reason."
            color: Theme.text
        }
        MyTextFormField {
            objectName: "correctedTotal"
            width: parent.width
            holder: card.totalField
            label: "New total"
            inputHints: Qt.ImhDigitsOnly
            fillColor: card.color
        }
        MyTextFormField {
            objectName: "correctionReason"
            width: parent.width
            holder: card.reasonField
            label: "Reason"
            fillColor: card.color
            onSubmitted: card.correctionRequested()
        }
        MyButton {
            objectName: "correctButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            height: 56
            text: "Correct the total"
            onClicked: card.correctionRequested()
        }
    }
}
