\name{topGenes}
\alias{topGenes}
\title{Genes Ranked by Posterior Probability of a Shift}
\description{
  A table of the top-ranked genes of a fit, in the manner of limma's
  \code{topTable}: the genes with the highest posterior probability of a
  shift first, with the Bayesian false discovery rate of the list down to
  each gene.
}
\usage{
topGenes(fit, n = 10, fdr = NULL)
}
\arguments{
  \item{fit}{a fit from \code{\link{mirelta}}.}
  \item{n}{the number of genes to list: a whole number from 1, or
    \code{Inf} for all genes; ignored when \code{fdr} is given.}
  \item{fdr}{\code{NULL}, or a number from 0 to 1: then all genes whose
    \code{BFDR} is at most \code{fdr} are listed (possibly none).}
}
\details{
  Genes are ranked by decreasing \code{Prob}; genes of equal probability by
  decreasing absolute \code{Diff}, then in their order in the data. Genes
  without a probability (\code{NaN}, when no chain retained a sweep, as
  after an interrupt within the burn-in) come last.

  The Bayesian FDR of the list of the top \eqn{k} genes is the expected
  share of genes without a shift among them,
  \eqn{\frac{1}{k}\sum_{j \le k} (1 - p_{(j)})}{sum((1 - p[1:k])) / k}, the
  running mean of \eqn{1 - }\code{Prob} in the ranked order. As the
  probabilities decrease down the list it never decreases, so the genes
  selected by \code{fdr} are a top list.
}
\value{
  A data frame, one row per listed gene in rank order, the gene names as
  row names (made unique with \code{\link{make.unique}} if they repeat),
  with columns
  \item{Diff}{the observed difference of means, comparison minus
    reference.}
  \item{AveExpr}{the mean of the gene's measurements over all samples of
    both groups.}
  \item{Prob}{the posterior probability of a non-zero effect.}
  \item{BFDR}{the Bayesian false discovery rate of the list down to this
    gene.}
}
\seealso{\code{\link{mirelta}}, \code{\link{as.data.frame.mirelta}} for every
  gene in data order.}
\examples{
set.seed(3)
x <- matrix(rnorm(300 * 4), 300)
y <- matrix(rnorm(300 * 4), 300)
y[1:8, ] <- y[1:8, ] - 3
fit <- mirelta(x, y, nIter = 1000, progress = FALSE)
topGenes(fit)
topGenes(fit, fdr = 0.05)
}
\keyword{models}
