#pragma once
// How names and values are written into service URLs, so that no input changes what a path or
// query addresses.

#include <QString>

namespace Supabase::QueryEncoding {

// One path segment: everything but RFC 3986's unreserved characters is percent-encoded.
// Throws std::invalid_argument for an empty segment, "." or "..".
QString pathSegment(const QString &segment);
// A '/'-separated object path; each segment as pathSegment().
QString objectPath(const QString &path);
// One query key or value as URLSearchParams writes it (what supabase-js sends).
QString formComponent(const QString &text);
// JavaScript's encodeURI, which storage-js applies to a signed URL.
QString encodeUri(const QString &text);
// A PostgREST column list without the whitespace outside quotes (as postgrest-js sends it).
QString compactColumns(const QString &columns);

} // namespace Supabase::QueryEncoding
