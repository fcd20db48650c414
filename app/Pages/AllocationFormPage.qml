import QtQuick
import Vellmoor

// Not built yet: the screen's frame, title bar and drawers only.
ContentPage {
    id: page
    objectName: "AllocationFormPage"
    title: "Allocation Form"
    hasMemberDrawer: false
    endDrawer: ContentPage.Never
}
