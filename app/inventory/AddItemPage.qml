import QtQuick
import Vellmoor.Shared
import Vellmoor.Inventory
import QtQuick.Controls

// A new inventory item: its picture, name and starting quantity.
ContentPage {
    id: page
    objectName: "AddItemPage"
    readonly property AddItemState pageState: AddItemState {
    }
    title: "Add Item"
    hasMemberDrawer: false
    endDrawer: ContentPage.Never

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        Column {
            width: Math.min(parent.width - 48, 520)
            x: (parent.width - width) / 2
            topPadding: 24
            bottomPadding: 24
            spacing: 16

            InventoryPicWidget {
                objectName: "itemPicture"
                anchors.horizontalCenter: parent.horizontalCenter
                imageUrl: page.pageState.imageUrl
                onUpload: url => page.pageState.onUpload(url)
            }
            MyTextFormField {
                objectName: "itemName"
                width: parent.width
                holder: page.pageState.itemName
                label: "Item Name"
            }
            MyTextFormField {
                objectName: "quantity"
                width: parent.width
                holder: page.pageState.quantity
                label: "Quantity"
                inputHints: Qt.ImhFormattedNumbersOnly
                onSubmitted: page.pageState.add()
            }
            Item {
                width: 1
                height: 4 // with the column's spacing, the 20 units before the button
            }
            // While the item is written, the spinner stands in for the button.
            BusyIndicator {
                objectName: "addItemBusy"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.pageState.isLoading
                running: visible
            }
            MyButton {
                objectName: "addItemButton"
                width: parent.width
                visible: !page.pageState.isLoading
                text: "Add Item"
                onClicked: page.pageState.add()
            }
        }
    }

    Component.onCompleted: pageState.open()
}
