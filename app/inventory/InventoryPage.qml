import QtQuick
import Vellmoor.Shared
import Vellmoor.Inventory
import QtQuick.Controls

// The inventory: every item, the most recently edited first, kept current while it is open.
ContentPage {
    id: page
    objectName: "InventoryPage"
    readonly property InventoryPageState pageState: InventoryPageState {
    }
    readonly property LiveListModel items: pageState.items
    title: "Inventory"
    profile: pageState.profile
    endDrawer: ContentPage.Always

    ListPlaceholder {
        list: page.items
        busy: page.items.loading && page.pageState.isLoading
        spinner.objectName: "inventorySpinner"
        title: "No items yet."
        hint: "Press + to add the first one."
        hintShown: page.profile.permissionGranted
    }
    Label {
        objectName: "noItems"
        anchors.centerIn: parent
        visible: !page.items.delivered && !page.pageState.isLoading
        text: "No items available."
        color: Theme.text
        font.pixelSize: 16
    }

    // Cards are built only for the rows in view and reused as the list scrolls.
    ListView {
        id: list
        objectName: "inventoryList"
        anchors.fill: parent
        visible: page.items.delivered
        model: page.items
        reuseItems: true
        spacing: 12
        topMargin: 12
        bottomMargin: 88
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
        }
        delegate: ItemWidget {
            width: Math.min(ListView.view.width - 24, 640)
            x: (ListView.view.width - width) / 2
            onEdit: item => page.pageState.editItemQuantity(item)
        }
    }

    FlatButton {
        id: addButton
        objectName: "addItem"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        // Above the message bar while it shows, as it would otherwise cover the button.
        anchors.bottomMargin: MessageBar.showing ? 80 : 16
        width: 56
        height: 56
        round: true
        borderWidth: 0
        Accessible.name: "Add item"
        contentItem: AppIcon {
            name: "add"
            color: Theme.accentText
        }
        onClicked: Navigator.pushNamed("/item")
    }

    StackView.onActivated: pageState.shownAgain()
    Component.onCompleted: pageState.open()
}
