import QtQuick
import Vellmoor.Shared
import Vellmoor.Inventory
import QtQuick.Controls

// One inventory item: who changed it last and when, its name, picture and quantity, and an alert
// when it has run out or runs low. The card's colours tell its stock state; `look` carries them.
Item {
    id: card
    required property string itemName
    required property var quantityAvailable
    required property string itemImage
    required property string ename
    required property string shownDate
    required property var item
    required property var look
    readonly property bool hasAlert: look.alertText.length > 0

    // The edit button was pressed; the card's item as a map.
    signal edit(var item)

    implicitHeight: column.implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 10
        gradient: Gradient {
            GradientStop {
                position: 0
                color: card.look.top
            }
            GradientStop {
                position: 1
                color: card.look.bottom
            }
        }
    }

    Column {
        id: column
        width: parent.width
        padding: 16
        spacing: 8

        Item {
            width: column.width - 2 * column.padding
            height: Math.max(editButton.height, header.implicitHeight)

            Column {
                id: header
                anchors.left: parent.left
                anchors.right: editButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                Row {
                    width: parent.width
                    Label {
                        id: editedBy
                        text: "Last edited by: "
                        color: card.look.text
                        font.pixelSize: 14
                        font.bold: true
                    }
                    Label {
                        objectName: "itemEditor"
                        width: parent.width - editedBy.width
                        text: card.ename
                        textFormat: Text.PlainText
                        color: card.look.text
                        font.pixelSize: 14
                        elide: Text.ElideRight
                    }
                }
                Label {
                    objectName: "itemDate"
                    text: card.shownDate
                    color: card.look.date
                    font.pixelSize: 13
                }
            }
            RoundButton {
                id: editButton
                objectName: "editItem"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                flat: true
                Accessible.name: "Edit quantity"
                contentItem: AppIcon {
                    name: "edit"
                    color: card.look.text
                }
                onClicked: card.edit(card.item)
            }
        }
        Label {
            objectName: "itemName"
            width: column.width - 2 * column.padding
            horizontalAlignment: Text.AlignHCenter
            text: card.itemName
            color: card.look.text
            font.pixelSize: 22
            font.bold: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        NetworkPicture {
            objectName: "itemPicture"
            width: column.width - 2 * column.padding
            height: 200
            address: card.itemImage
            fillMode: Image.PreserveAspectFit
        }
        Row {
            objectName: "itemAlert"
            visible: card.hasAlert
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "warning"
                size: card.look.alertSize + 4
                color: card.look.alertIconColor
            }
            Label {
                objectName: "itemAlertText"
                anchors.verticalCenter: parent.verticalCenter
                text: card.look.alertText
                color: card.look.alertColor
                font.pixelSize: card.look.alertSize
                font.bold: true
            }
        }
        Label {
            objectName: "itemQuantity"
            width: column.width - 2 * column.padding
            horizontalAlignment: Text.AlignHCenter
            text: "Quantity Available: " + card.quantityAvailable
            color: card.look.quantity
            font.pixelSize: 16
            font.bold: true
        }
    }
}
