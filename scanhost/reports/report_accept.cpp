/*
 * The null checks come first, as the later terms dereference both; the tokens are compared last.
 */
#include "scanhost/reports/report_accept.h"

#include "scanhost/reports/token.h"

bool report_accept(const std::optional<ReportClaim>& claim, const ReportExpectation* scan) {
  return claim && scan && claim->request == scan->request && !scan->has_report &&
         token_equal(scan->token, claim->token);
}
