\name{Mirelta-package}
\alias{Mirelta-package}
\alias{Mirelta}
\docType{package}
\title{Spike-and-Slab Gibbs Sampler for Two-Group Expression Data}
\description{
  \pkg{Mirelta} gives, for every gene of a two-group expression experiment,
  the posterior probability that the gene is shifted between the groups.
  Its default model reads each gene through its moderated \eqn{t}, with the
  variance prior set from the data as limma's empirical Bayes sets it, and
  puts a spike (no shift) and a slab of moment-prior components on the
  shift; a Gibbs sampler in native code samples each gene's component and
  the components' shares, on counter-based random streams and on as many
  threads as the process may use. Beside the probability it estimates each
  gene's shift with a credible interval and a local false sign rate, and
  reads the null's scale from the data within what the genes' residual
  correlation allows. Two older models sample every gene's baseline,
  variances and effect (the native entry \code{Gibbs}).
}
\details{
  \describe{
    \item{\code{\link{mirelta}}}{fits a model: two matrices, or one matrix,
      \code{ExpressionSet}, \code{SummarizedExperiment} or limma
      \code{EList} (with its observation weights) and the groups; missing
      values are kept gene by gene. One or several chains, one after the
      other, forked, on a cluster or on any \pkg{BiocParallel} back-end
      (the registered one by default), with the same result from a seed on
      any of them; interruptible, and continued by
      \code{\link{update.mirelta}}.}
    \item{\code{\link{mireltaPrior}}}{the prior constants; those left
      unset are taken from the data.}
    \item{\code{\link{topGenes}}, \code{\link{decideGenes}}}{the ranked
      genes with their estimates and the Bayesian false discovery rate of
      each top list, and the calls at a chosen rate (also as limma's
      \code{decideTests}); \code{\link{plot.mirelta}} the volcano and MA
      plots; \code{\link[=print.mirelta]{print}}, \code{summary} (the
      variance prior, the null, the chains' agreement and convergence) and
      \code{as.data.frame}; \code{coda::as.mcmc.list} the chains' record.}
    \item{\code{\link{Gibbs}}}{the native entry of the older models, for
      \code{.C}.}
  }
  Demonstrations: \code{demo("simulated", package = "Mirelta")} and, with
  the Bioconductor packages \pkg{ALL} and \pkg{limma} installed,
  \code{demo("all", package = "Mirelta")}.
}
\seealso{\code{\link{mirelta}}}
\examples{
set.seed(7)
x <- matrix(rnorm(200 * 3), 200)
y <- matrix(rnorm(200 * 3), 200)
y[1:5, ] <- y[1:5, ] + 4
fit <- mirelta(x, y, nIter = 1000, progress = FALSE)
topGenes(fit, 5)
}
\keyword{package}
