import QtQuick
import Vellmoor.Shared
import Vellmoor.Funds
import QtQuick.Controls

// The funds update screen: the current total and the amount to add to it; under them the
// correction of the total.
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

    Flickable {
        id: flick
        objectName: "fundsForms"
        anchors.fill: parent
        visible: !page.pageState.isLoading
        contentWidth: width
        contentHeight: Math.max(height, forms.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: forms
            // Centred while the cards fit, scrolled from the top when they do not.
            x: (flick.width - width) / 2
            y: Math.max(24, (flick.height - implicitHeight) / 2)
            width: Math.min(flick.width - 48, 520)
            spacing: 24

            TotalFundsCard {
                objectName: "totalFundsCard"
                width: parent.width
                totalText: page.pageState.totalFundsText
                amountField: page.pageState.amount
                onUpdateRequested: page.pageState.update()
            }
            FundsCorrectionCard {
                objectName: "fundsCorrectionCard"
                width: parent.width
                totalField: page.pageState.correctedTotal
                reasonField: page.pageState.correctionReason
                onCorrectionRequested: page.pageState.correctTotal()
            }
        }
    }

    Component.onCompleted: pageState.open()
}
