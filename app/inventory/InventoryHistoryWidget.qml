import QtQuick
import Vellmoor.Shared
import Vellmoor.Inventory
import QtQuick.Controls

// One quantity change: the item, who changed it, the quantities before and after, and the day.
// A tap on the card narrows the history to its item, or widens it again.
ItemDelegate {
    id: card
    required property string itemName
    required property var quantityBefore
    required property var quantityAfter
    required property string ename
    required property string shownDate

    implicitHeight: column.implicitHeight
    padding: 0

    background: Rectangle {
        radius: 12
        color: card.down ? Theme.historyCardPressed : Theme.historyCard
    }

    contentItem: Item {
    }

    Column {
        id: column
        width: parent.width
        padding: 16
        spacing: 8

        Label {
            objectName: "historyItemName"
            width: column.width - 2 * column.padding
            horizontalAlignment: Text.AlignHCenter
            text: card.itemName
            textFormat: Text.PlainText
            color: Theme.onDark
            font.pixelSize: 25
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "historyEditor"
            width: column.width - 2 * column.padding
            horizontalAlignment: Text.AlignHCenter
            text: "Last Edited by: " + card.ename
            textFormat: Text.PlainText
            color: Theme.onDark
            font.pixelSize: 15
            wrapMode: Text.Wrap
        }
        Row {
            width: column.width - 2 * column.padding
            height: Math.max(before.implicitHeight, after.implicitHeight)
            Column {
                id: before
                width: (parent.width - 1) / 2
                Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Old Quantity:"
                    color: Theme.onDark
                    font.pixelSize: 14
                }
                Label {
                    objectName: "historyBefore"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: card.quantityBefore
                    color: Theme.onDark
                    font.pixelSize: 20
                    font.bold: true
                }
            }
            Rectangle {
                width: 1
                height: parent.height
                color: Theme.historyRule
            }
            Column {
                id: after
                width: (parent.width - 1) / 2
                Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "New Quantity:"
                    color: Theme.onDark
                    font.pixelSize: 14
                }
                Label {
                    objectName: "historyAfter"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: card.quantityAfter
                    color: Theme.onDark
                    font.pixelSize: 20
                    font.bold: true
                }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "calendar"
                size: 18
                color: Theme.onDark
            }
            Label {
                objectName: "historyDate"
                anchors.verticalCenter: parent.verticalCenter
                text: "Date: " + card.shownDate
                color: Theme.onDark
                font.pixelSize: 14
            }
        }
    }
}
