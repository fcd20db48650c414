import QtQuick
import Vellmoor
import Vellmoor.Shared
import QtQuick.Controls

// The staff drawer at the right: inventory, records, allocation, stipends and funds.
Drawer {
    id: drawer
    objectName: "adminDrawer"
    edge: Qt.RightEdge
    width: 250
    height: parent ? parent.height : 0
    interactive: opened
    // A plain panel: the style's own background relies on a shadow effect that the software
    // renderer leaves out, which made the drawer see-through there.
    background: Rectangle {
        color: Theme.background
        Rectangle {
            width: 1
            height: parent.height
            anchors.right: drawer.edge === Qt.LeftEdge ? parent.right : undefined
            anchors.left: drawer.edge === Qt.RightEdge ? parent.left : undefined
            color: Theme.drawerEdge
        }
    }

    ListView {
        anchors.fill: parent
        topMargin: 8
        model: [{
                "name": "drawerInventory",
                "title": "Inventory",
                "icon": "inventory",
                "route": "/inventory"
            }, {
                "name": "drawerRecords",
                "title": "Records",
                "icon": "history",
                "route": "/records"
            }, {
                "name": "drawerAllocation",
                "title": "Resource Allocation",
                "icon": "wallet",
                "route": "/allocate"
            }, {
                "name": "drawerStipends",
                "title": "Stipends",
                "icon": "coin",
                "route": "/stipends"
            }, {
                "name": "drawerFunds",
                "title": "Church Funds",
                "icon": "inventory",
                "route": "/funds"
            }, {
                "name": "drawerAdminSettings",
                "title": "Settings",
                "icon": "settings",
                "route": "/settings"
            }]
        delegate: DrawerItem {
            required property var modelData
            width: ListView.view.width
            objectName: modelData.name
            title: modelData.title
            icon: modelData.icon
            route: modelData.route
            onActivated: Navigator.clearAndOpenNamed(route)
        }
    }
}
