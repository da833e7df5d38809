// The result columns of a query as the server describes them: each column's name, and the type of
// its values by the server's rules (a set operation takes the type that holds every branch, an
// expression the type of its result), read from the query's text and the declared types of the
// columns it names.
#pragma once

#include "platform/oci/OciSql.h"

#include <functional>
#include <string>
#include <vector>

namespace ociStandIn {

struct ResultColumn {
    std::string name;    // empty: the store's own name
    bool known = false;  // false: the text does not tell, the values do
    ColumnType type;
};

// The declared types of the result columns of an SQLite SELECT, prepared but not run ("" for a
// column without one); false when it does not prepare.
using DeclaredTypes = std::function<bool(const std::string& sql, std::vector<std::string>& declared)>;

// The result columns of a SELECT's text; "" or the server's "ORA-..." refusal of branches or
// expressions whose types do not meet.
std::string describeQuery(const QueryText& query, const DeclaredTypes& declared, std::vector<ResultColumn>& out);

// For a query whose text describeQuery could not read: whether it has a set operation (its store's
// declared types are those of the first branch), and the widest type of a type's kind.
bool hasSetOperation(const QueryText& query);
ColumnType widestOf(const ColumnType& type);

}  // namespace ociStandIn
