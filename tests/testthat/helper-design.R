# Fixtures of the design tests (test-design.R, test-design-fit.R).

# Sixty genes on twelve samples: three batches, three groups spread over
# them unevenly, six patients of two samples each, an age. Missing values
# scattered; gene 7 has no measurement of group B, gene 8 none at all, gene
# 9 one (of group B), gene 10 two (both of group A).
designCase <- function() {
  set.seed(611)
  G <- 60; n <- 12
  samples <- data.frame(
    batch = factor(rep(c("b1", "b2", "b3"), each = 4)),
    group = factor(c("A", "A", "B", "C", "A", "B", "B", "C", "A", "B", "C", "C")),
    patient = factor(rep(sprintf("p%d", 1:6), each = 2)),
    time = factor(rep(c("before", "after"), 6), levels = c("before", "after")),
    age = round(runif(n, 30, 70)),
    row.names = sprintf("s%02d", 1:n))
  m <- matrix(rnorm(G * n, 7, 0.6), G, dimnames = list(sprintf("g%02d", 1:G), rownames(samples)))
  m <- m + rnorm(G, 0, 2)
  full <- m
  m[sample(length(m), 50)] <- NA
  m[7, samples$group == "B"] <- NA
  m[8, ] <- NA
  m[9, -3] <- NA
  m[10, -(1:2)] <- NA
  w <- matrix(rgamma(G * n, 4, 4), G, dimnames = dimnames(m))
  list(m = m, full = full, w = w, arrayW = rgamma(n, 4, 4), samples = samples)
}

# Largest difference of a from the reference b relative to max(1, |b|),
# after checking that both miss the same entries.
relDiff <- function(a, b) {
  a <- unname(as.matrix(a)); b <- unname(as.matrix(b))
  expect_identical(is.na(a), is.na(b))
  if (all(is.na(b))) return(0)
  max(abs(a - b) / pmax(1, abs(b)), na.rm = TRUE)
}

