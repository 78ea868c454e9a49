/*
 * Case-insensitive header lookup and the path part of a request target.
 */
#include "SimMessage.h"

QByteArray SimRequest::header(const QByteArray& name) const
{
    for (const auto& field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return {};
}

QByteArray SimRequest::path() const
{
    // Cuts at whichever of '?' and '#' comes first: "/a#b?c" gives "/a".
    const int end = target.indexOf('?');
    const int fragment = target.indexOf('#');
    if (end < 0)
        return fragment < 0 ? target : target.left(fragment);
    return target.left(fragment < 0 ? end : qMin(end, fragment));
}
