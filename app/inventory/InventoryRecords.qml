import QtQuick
import Vellmoor.Shared
import Vellmoor.Inventory
import QtQuick.Controls

// The inventory history: every quantity change, newest first; a tap narrows it to one item.
ContentPage {
    id: page
    objectName: "InventoryRecords"
    readonly property InventoryRecordsState pageState: InventoryRecordsState {
    }
    readonly property LiveListModel entries: pageState.entries
    title: "Inventory Records"
    profile: pageState.profile
    hasMemberDrawer: false
    endDrawer: ContentPage.Always

    ListPlaceholder {
        list: page.entries
        busy: page.entries.loading && page.pageState.isLoading
        spinner.objectName: "historySpinner"
        title: "No changes recorded yet."
    }
    Label {
        objectName: "noEntries"
        anchors.centerIn: parent
        visible: !page.entries.delivered && !page.pageState.isLoading
        text: "No items available."
        color: Theme.text
        font.pixelSize: 16
    }

    // Cards are built only for the rows in view and reused as the list scrolls.
    ListView {
        id: list
        objectName: "historyList"
        anchors.fill: parent
        visible: page.entries.delivered
        model: page.pageState.shown
        reuseItems: true
        spacing: 12
        topMargin: 12
        bottomMargin: 12
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
        }
        delegate: InventoryHistoryWidget {
            width: Math.min(ListView.view.width - 24, 640)
            x: (ListView.view.width - width) / 2
            // The card is made in this file's context, where `page` is; Qt 6.4's qmllint looks an id
            // up only inside the delegate's own component.
            onClicked: page.pageState.toggleSorting(itemName) // qmllint disable unqualified
        }
    }

    Component.onCompleted: pageState.open()
}
