library(testthat)
library(Mirelta)

test_check("Mirelta")
