# Mirelta on simulated data: 1000 genes measured in two groups of 8
# samples, of which the first 30 genes are shifted in the second group.
# Shows how many of the truly shifted genes the sampler ranks at the top.
# Numbers in fixed notation: a Bayesian FDR of 0 prints as 0.
options(scipen = 10)
suppressPackageStartupMessages(library(Mirelta))

set.seed(20240501)
nGen <- 1000
shifted <- 1:30
baseline <- rnorm(nGen, mean = 7, sd = 1.5)
noise <- sqrt(1 / rgamma(nGen, shape = 4, rate = 0.6))
effect <- numeric(nGen)
effect[shifted] <- sample(c(-1, 1), length(shifted), replace = TRUE) *
  runif(length(shifted), 1, 3)
ref <- matrix(rnorm(nGen * 8, baseline, noise), nGen)
cmp <- matrix(rnorm(nGen * 8, baseline + effect, noise), nGen)
rownames(ref) <- sprintf("%s%04d", ifelse(effect != 0, "shift", "gene"),
                         seq_len(nGen))

expr <- cbind(ref, cmp)
group <- factor(rep(c("control", "treated"), each = 8),
                levels = c("control", "treated"))

seconds <- system.time(
  fit <- mirelta(expr, group = group, nIter = 4000, chains = 2)
)[["elapsed"]]
cat(sprintf("\nsampling took %.1f s\n\n", seconds))
print(fit)

cat("\nTop 20 genes (the names of truly shifted genes begin with 'shift'):\n")
top <- topGenes(fit, 20)
print(top, digits = 3)
found <- sum(startsWith(rownames(top), "shift"))
cat(sprintf("\n%d of the top 20 genes are truly shifted (%d genes are)\n",
            found, length(shifted)))
cat("\n")
print(summary(fit))

dir.create("demo-out", showWarnings = FALSE)
file <- file.path("demo-out", "simulated-volcano.png")
png(file, width = 1200, height = 900, res = 130)
plot(fit, n = 15)
invisible(dev.off())
cat("\nplot written to", normalizePath(file), "\n")
