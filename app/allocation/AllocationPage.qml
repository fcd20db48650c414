import QtQuick
import Vellmoor.Shared
import Vellmoor.Allocation
import QtQuick.Controls

// The allocation list: every allocation, kept current while the screen is open, events to come
// first and then the ended ones.
ContentPage {
    id: page
    objectName: "AllocationPage"
    readonly property AllocationPageState pageState: AllocationPageState {
    }
    readonly property LiveListModel allocations: pageState.allocations
    readonly property string errorText: allocations.errorText.length > 0 ? allocations.errorText : pageState.openError
    title: "Allocation"
    profile: pageState.profile
    endDrawer: ContentPage.WhenPermitted

    ListPlaceholder {
        list: page.allocations
        failed: page.errorText.length > 0
        spinner.objectName: "allocationsSpinner"
        title: "No allocations yet."
        hint: "Press + to allocate funds to an event."
        hintShown: page.profile.permissionGranted
    }

    Label {
        objectName: "allocationsMessage"
        visible: page.errorText.length > 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 600)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "Error: " + page.errorText
        color: Theme.text
        font.pixelSize: 18
    }

    // Cards are built only for the rows in view and reused as the list scrolls.
    ListView {
        id: list
        objectName: "allocations"
        anchors.fill: parent
        visible: page.allocations.delivered && page.errorText.length === 0
        model: page.allocations
        reuseItems: true
        spacing: 12
        topMargin: 12
        bottomMargin: 88
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
        }
        delegate: AllocationWidget {
            width: Math.min(ListView.view.width - 24, 760)
            x: (ListView.view.width - width) / 2
        }
    }

    FlatButton {
        id: addButton
        objectName: "addAllocation"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 56
        height: 56
        round: true
        borderWidth: 1
        borderColor: Theme.accentBorder
        Accessible.name: qsTr("New allocation")
        contentItem: AppIcon {
            name: "add"
            color: Theme.accentText
        }
        onClicked: Navigator.push("AllocationFormPage")
    }

    Component.onCompleted: pageState.open()
}
