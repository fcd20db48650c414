import QtQuick
import Vellmoor.Shared
import Vellmoor.Inventory
import QtQuick.Controls

// The records screen: the way to the inventory history.
ContentPage {
    id: page
    objectName: "RecordsPage"
    readonly property RecordsPageState pageState: RecordsPageState {
    }
    title: "Records"
    profile: pageState.profile
    endDrawer: ContentPage.WhenPermitted

    MyButton {
        objectName: "inventoryRecords"
        anchors.centerIn: parent
        width: 260
        height: 52
        text: "Inventory Records"
        contentItem: Item {
            Row {
                anchors.centerIn: parent
                spacing: 10
                AppIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "inventory"
                    color: Theme.accentText
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Inventory Records"
                    color: Theme.accentText
                    font.pixelSize: 16
                    font.bold: true
                }
            }
        }
        onClicked: page.pageState.openHistory()
    }

    Component.onCompleted: pageState.open()
}
