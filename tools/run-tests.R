# Runs the package's testthat suite against the installed package and ends
# with one summary line; exits non-zero when any test fails.
suppressPackageStartupMessages({
  library(testthat)
  library(Mirelta)
})
res <- as.data.frame(test_dir("tests/testthat", reporter = "summary",
                              stop_on_failure = FALSE))
failed <- sum(res$failed) + sum(res$error)
passed <- sum(res$nb) - sum(res$failed)
cat(sprintf("testthat: %d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
