#pragma once
// What one change did to a live list, so that a list model can apply it without a reset.

#include <QMetaType>
#include <QObject>

namespace Supabase {

struct RowChange {
    Q_GADGET
public:
    enum Kind {
        None,     // nothing changed (a delete of a row the list does not hold, a row sent again)
        Reset,    // the whole list is new (first delivery, refetch after a reconnect)
        Inserted, // a row now at `to`
        Updated,  // the row at `from` (== `to`) has new values
        Moved,    // the row at `from` has new values and now sits at `to` (indexes after the move)
        Removed,  // the row that was at `from` is gone
    };
    Q_ENUM(Kind)

    Kind kind = None;
    int from = -1;
    int to = -1;

    bool operator==(const RowChange &) const = default;
};

} // namespace Supabase

Q_DECLARE_METATYPE(Supabase::RowChange)
