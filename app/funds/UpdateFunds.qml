import QtQuick
import Vellmoor.Shared
import Vellmoor.Funds
import QtQuick.Controls

// The funds update screen: the current total and the amount to add to it.
ContentPage {
    id: page
    objectName: "UpdateFunds"
    readonly property UpdateFundsState pageState: UpdateFundsState {
    }
    title: "Update Funds"
    profile: pageState.profile
    hasMemberDrawer: false
    endDrawer: ContentPage.WhenPermitted

    BusyIndicator {
        objectName: "fundsSpinner"
        anchors.centerIn: parent
        visible: page.pageState.isLoading
        running: visible
    }

    TotalFundsCard {
        objectName: "totalFundsCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        visible: !page.pageState.isLoading
        totalText: page.pageState.totalFundsText
        amountField: page.pageState.amount
        onUpdateRequested: page.pageState.update()
    }

    Component.onCompleted: pageState.open()
}
