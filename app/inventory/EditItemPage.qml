import QtQuick
import Vellmoor.Shared
import Vellmoor.Inventory
import QtQuick.Controls

// The quantity of one item, opened from its card with the item as it was shown.
ContentPage {
    id: page
    objectName: "EditItemPage"
    property var item: ({})
    readonly property EditItemState pageState: EditItemState {
        item: page.item
    }
    title: "Edit Item"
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

            Label {
                objectName: "editingItem"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Editing Item: " + page.pageState.itemName
                textFormat: Text.PlainText
                color: Theme.text
                font.pixelSize: 20
                font.bold: true
                wrapMode: Text.Wrap
            }
            NetworkPicture {
                objectName: "editPicture"
                width: parent.width
                height: 200
                address: page.pageState.itemImage
                fillMode: Image.PreserveAspectFit
            }
            MyTextFormField {
                objectName: "quantity"
                width: parent.width
                holder: page.pageState.quantity
                label: "Quantity"
                inputHints: Qt.ImhFormattedNumbersOnly
                onSubmitted: page.pageState.save()
            }
            Item {
                width: 1
                height: 4 // with the column's spacing, the 20 units before the button
            }
            // While the change is written, the spinner stands in for the button.
            BusyIndicator {
                objectName: "saveBusy"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.pageState.isLoading
                running: visible
            }
            MyButton {
                objectName: "saveChanges"
                width: parent.width
                visible: !page.pageState.isLoading
                text: "Save Changes"
                onClicked: page.pageState.save()
            }
        }
    }
}
