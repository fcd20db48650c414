import QtQuick
import Vellmoor.Shared
import Vellmoor.Allocation
import QtQuick.Controls
import QtQuick.Layouts

// One allocation card: the event, its day, the funds and the items given to it, and who gave
// them. Red tones once the event has ended, blue ones before.
Item {
    id: card
    required property string eventName
    required property string shownDate
    required property string fundsText
    required property string allocatedByName
    required property var items
    required property var quantities
    required property bool ended
    readonly property color from: ended ? Theme.allocationEndedFrom : Theme.allocationFrom
    readonly property color to: ended ? Theme.allocationEndedTo : Theme.allocationTo

    implicitHeight: column.implicitHeight

    // A vertical and a horizontal gradient at half strength add up to the diagonal one.
    Rectangle {
        anchors.fill: parent
        radius: 12
        gradient: Gradient {
            GradientStop {
                position: 0
                color: card.from
            }
            GradientStop {
                position: 1
                color: card.to
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        opacity: 0.5
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop {
                position: 0
                color: card.from
            }
            GradientStop {
                position: 1
                color: card.to
            }
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8
            AppIcon {
                name: "event"
                color: Theme.onDark
            }
            Label {
                objectName: "allocationEvent"
                Layout.fillWidth: true
                text: "Name of Event: " + card.eventName
                color: Theme.onDark
                font.pixelSize: 18
                font.bold: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8
            AppIcon {
                name: "calendar"
                color: Theme.onDark
            }
            Label {
                objectName: "allocationDate"
                Layout.fillWidth: true
                text: "Date: " + card.shownDate
                color: Theme.onDark
                font.pixelSize: 15
            }
        }
        Label {
            objectName: "allocationEnded"
            visible: card.ended
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Event Ended"
            color: Theme.onDark
            font.pixelSize: 24
            font.bold: true
        }
        Label {
            objectName: "allocationFunds"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: "Funds Allocated: " + card.fundsText
            color: Theme.onDark
            font.pixelSize: 16
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            height: 1
            color: Theme.allocationRule
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Label {
                Layout.fillWidth: true
                text: "Items"
                color: Theme.onDark
                font.bold: true
            }
            Label {
                text: "Quantities"
                color: Theme.onDark
                font.bold: true
            }
        }
        Repeater {
            objectName: "allocationItems"
            model: card.items
            delegate: RowLayout {
                id: itemRow
                required property int index
                required property string modelData
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Label {
                    objectName: "allocationItemName"
                    Layout.fillWidth: true
                    text: itemRow.modelData
                    color: Theme.onDark
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
                Label {
                    objectName: "allocationItemQuantity"
                    // The row is made in this file's context, where `card` is; Qt 6.4's qmllint looks an
                    // id up only inside the delegate's own component.
                    text: String(card.quantities[itemRow.index]) // qmllint disable unqualified
                    color: Theme.onDark
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            Layout.topMargin: 4
            spacing: 8
            AppIcon {
                name: "person"
                color: Theme.onDark
                size: 20
            }
            Label {
                objectName: "allocationBy"
                Layout.fillWidth: true
                text: "Allocated by: " + card.allocatedByName
                color: Theme.onDark
                font.italic: true
                textFormat: Text.PlainText
            }
        }
    }
}
